// The libnotify back end of NotificationManager.

#include <libnotify/notify.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktopui/notification/notificationmanager.h"
#include "desktopui/notification/notificationtext.h"
#include "rtc_base/logging.h"

namespace {

// D-Bus refuses texts that are not UTF-8, and texts cut at a byte limit may
// end inside a character: bad bytes become U+FFFD, valid texts pass as they are.
std::string validUtf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Whether a failed call's error came from the server itself. The bus
// answers for a server that is not there (nobody owns the name, none can be
// started) or that left before answering; GDBus ends a call nobody answered
// in time or whose connection closed. Any other error reply is the
// server's own.
bool errorFromServer(const GError* error) {
  if (!error) return false;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT:
      case G_DBUS_ERROR_DISCONNECTED:
      case G_DBUS_ERROR_NO_SERVER:
      case G_DBUS_ERROR_NO_NETWORK:
      case G_DBUS_ERROR_LIMITS_EXCEEDED:
      case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
      case G_DBUS_ERROR_SPAWN_FAILED:
      case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
      case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
      case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
      case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
      case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return false;
      default:
        return true;
    }
  }
  // An error name GDBus has no code for: an error reply of the server.
  return error->domain == G_IO_ERROR && error->code == G_IO_ERROR_DBUS_ERROR;
}

// The user data of one button: the record it belongs to and its place in the
// record's actions. The native object owns it.
struct ButtonData {
  std::weak_ptr<Notification> record;
  size_t index;
};

void deleteButtonData(gpointer data) { delete static_cast<ButtonData*>(data); }

// libnotify keeps a process-wide list of its notifications, changed when one
// is shown and when one is finalised, with no lock of its own. Shows happen
// on the manager's thread, which holds this lock across each (it may wait
// for the server); finalising happens on the GLib default main context,
// which only tries the lock. It is never destroyed: records may still be
// released while the process exits.
std::recursive_mutex& nativeMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

// How long the manager's thread, after a show, gives the main context to
// finish the releases that waited for it before the next show takes the
// lock again. A main context busy for longer gets them after that show.
constexpr int kReleaseTurnWaitMs = 50;

// The releases that met a show under way: asked while it held the native
// lock, or tried on the main context meanwhile. Neither wakes the main
// context again nor is tried on a timer: the manager's thread hands them to
// the main context in one batch when the show has let the native lock go
// (ShowLock).
// Lock order: this lock may be taken while the native lock is held, and held
// while the native lock is tried, never while it is waited for.
struct WaitingReleases {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<void*> handles;
  int batchesQueued = 0;     // handed to the main context, not yet run
  bool showUnderWay = false;  // a show holds the native lock
};

WaitingReleases& waitingReleases() {
  static WaitingReleases* releases = new WaitingReleases();
  return *releases;
}

// On the main context: releases |handles| at once when no show holds the
// native lock, else leaves them to the end of that show.
void releaseOrWait(std::vector<void*>* handles) {
  WaitingReleases& waiting = waitingReleases();
  std::unique_lock<std::recursive_mutex> native(nativeMutex(), std::defer_lock);
  {
    std::lock_guard<std::mutex> lock(waiting.mutex);
    if (!native.try_lock()) {
      // A show is waiting for the server: never wait for it here.
      waiting.handles.insert(waiting.handles.end(), handles->begin(), handles->end());
      return;
    }
  }
  for (void* handle : *handles) g_object_unref(handle);
}

gboolean unrefOnMainContext(gpointer handle) {
  std::vector<void*> handles{handle};
  releaseOrWait(&handles);
  return G_SOURCE_REMOVE;
}

// The batch of releases a show held up, on the main context.
gboolean releaseBatchOnMainContext(gpointer data) {
  std::unique_ptr<std::vector<void*>> handles(static_cast<std::vector<void*>*>(data));
  releaseOrWait(handles.get());
  WaitingReleases& waiting = waitingReleases();
  std::lock_guard<std::mutex> lock(waiting.mutex);
  --waiting.batchesQueued;
  waiting.finished.notify_all();
  return G_SOURCE_REMOVE;
}

// Hands the releases that waited for a show to the main context in one
// batch, then gives it a bounded turn to finish them before the next show.
void handOverWaitingReleases() {
  WaitingReleases& waiting = waitingReleases();
  std::unique_lock<std::mutex> lock(waiting.mutex);
  if (waiting.handles.empty()) return;
  auto* batch = new std::vector<void*>(std::move(waiting.handles));
  waiting.handles.clear();
  ++waiting.batchesQueued;
  lock.unlock();
  g_main_context_invoke(nullptr, releaseBatchOnMainContext, batch);
  lock.lock();
  waiting.finished.wait_for(lock, std::chrono::milliseconds(kReleaseTurnWaitMs),
                            [&] { return waiting.batchesQueued == 0; });
}

// The native lock for the length of one show; when it is let go, the
// releases that met the show are handed over.
class ShowLock {
 public:
  ShowLock() : lock_(nativeMutex()) { SetUnderWay(true); }
  ~ShowLock() {
    SetUnderWay(false);
    lock_.unlock();
    handOverWaitingReleases();
  }
  ShowLock(const ShowLock&) = delete;
  ShowLock& operator=(const ShowLock&) = delete;

 private:
  static void SetUnderWay(bool underWay) {
    WaitingReleases& waiting = waitingReleases();
    std::lock_guard<std::mutex> lock(waiting.mutex);
    waiting.showUnderWay = underWay;
  }

  std::unique_lock<std::recursive_mutex> lock_;
};

// Releases a shown native object with the GLib default main context
// acquired, where its signals are dispatched: at once when this thread owns
// it or can take it, else queued on it; either way after the show under way,
// if any. One asked during a show waits for its end without waking the main
// context. Its finalising makes no call to the server (libnotify's
// connection to it exists since the show).
void unrefNativeNotification(void* handle) {
  if (!handle) return;
  {
    WaitingReleases& waiting = waitingReleases();
    std::lock_guard<std::mutex> lock(waiting.mutex);
    if (waiting.showUnderWay) {
      waiting.handles.push_back(handle);
      return;
    }
  }
  g_main_context_invoke(nullptr, unrefOnMainContext, handle);
}

// The notification server's bus name changed owner.
void onServerOwnerChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer) {
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  RTC_LOG(LS_INFO) << "Notification server " << (*newOwner ? "is now " : "went away")
                   << newOwner;
  NotificationManager::GetInstance()->OnServerChanged(*newOwner != 0);
}

// Follows the owner of the server's bus name, once per process.
void watchServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
      RTC_LOG(LS_ERROR) << "Notification server not followed: " << (error ? error->message : "");
      g_clear_error(&error);
      return;
    }
    // The connection stays with the subscription for the whole run.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                       "NameOwnerChanged", "/org/freedesktop/DBus",
                                       "org.freedesktop.Notifications",
                                       G_DBUS_SIGNAL_FLAGS_NONE, onServerOwnerChanged, nullptr,
                                       nullptr);
  });
}

// The registered record behind a native signal. The record's address alone
// is not enough: a record made after an earlier one was released may reuse
// its address while the earlier native object still reports.
std::shared_ptr<Notification> findRegistered(NotifyNotification* native, gpointer data) {
  return NotificationManager::GetInstance()->FindByHandle(static_cast<Notification*>(data),
                                                          native);
}

void onNativeNotificationClosed(NotifyNotification* native, gpointer data) {
  std::shared_ptr<Notification> found = findRegistered(native, data);
  if (!found) return;
  RTC_LOG(LS_INFO) << found->id << " closed";
  NotificationManager::GetInstance()->OnClosed(found);
}

void onNativeDefaultAction(NotifyNotification* native, char* action, gpointer data) {
  std::shared_ptr<Notification> found = findRegistered(native, data);
  if (!found) return;
  RTC_LOG(LS_INFO) << found->id << " default action";
  found->RunDefaultAction();
}

// The record is held for the length of the callback: another thread may
// replace or close the notification meanwhile.
void onNativeAction(NotifyNotification* native, char* action, gpointer data) {
  RTC_LOG(LS_INFO) << "action callback " << (action ? action : "");
  const ButtonData* button = static_cast<const ButtonData*>(data);
  if (!button) return;
  std::shared_ptr<Notification> record = button->record.lock();
  if (!record || button->index >= record->actions.size()) return;
  record->actions[button->index].Invoke();
}

}  // namespace

void initNativeNotifications() {
  if (!notify_init("Braidnet")) {
    RTC_LOG(LS_ERROR) << "Desktop notifications could not be initialised";
    return;
  }
  watchServer();
}

void NotificationManager::SetNativeHandle(Notification& notification, void* native,
                                          bool releaseEarlier) {
  void* earlier = nullptr;
  std::function<void(void*)> release;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    earlier = notification.nativeHandle;
    release = std::move(notification.nativeRelease);
    notification.nativeHandle = native;
    notification.nativeRelease = native ? unrefNativeNotification : std::function<void(void*)>();
  }
  if (releaseEarlier && earlier && release) release(earlier);
}

// On the manager's thread. The native object is made, shown and, when the
// server refuses it, released here: a refused one never gets a signal.
// libnotify makes its connection to the server on the first show, on this
// thread; it binds its signal subscriptions to the GLib default main context
// (this thread pushes no context of its own), so the handlers run there.
ShowOutcome NotificationManager::ShowNative(const std::shared_ptr<Notification>& notification,
                                            const std::string& image) {
  Notification& record = *notification;
  if (!notify_is_initted()) {
    RTC_LOG(LS_ERROR) << "Notification " << record.id
                      << " not shown: notifications are not initialised";
    return ShowOutcome::kNoServer;
  }
  ShowLock lock;
  std::string caption = validUtf8(record.caption);
  // Asked only when escaping would change the text.
  if (record.captionIsPlainText && caption != escapeBodyMarkup(caption) &&
      ServerTakesBodyMarkup()) {
    caption = escapeBodyMarkup(caption);
  }
  NotifyNotification* native =
      notify_notification_new(validUtf8(record.title).c_str(), caption.c_str(), nullptr);
  if (!native) {
    RTC_LOG(LS_ERROR) << "Notification " << record.id << " could not be made";
    return ShowOutcome::kNotSent;
  }
  if (!image.empty()) {
    notify_notification_set_hint_string(native, "image_path", validUtf8(image).c_str());
  }

  g_signal_connect(native, "closed", G_CALLBACK(onNativeNotificationClosed), &record);
  notify_notification_add_action(native, "default", "default", onNativeDefaultAction, &record,
                                 nullptr);
  for (size_t i = 0; i < record.actions.size(); ++i) {
    const std::string text = validUtf8(record.actions[i].text);
    // The server identifies a button by its text, and libnotify refuses an
    // empty one.
    if (text.empty()) {
      RTC_LOG(LS_WARNING) << "Notification " << record.id << ": a button without text is left out";
      continue;
    }
    notify_notification_add_action(native, text.c_str(), text.c_str(), onNativeAction,
                                   new ButtonData{notification, i}, deleteButtonData);
  }
  notify_notification_set_timeout(native, effectiveTimeoutMs(record));

  // Set before the show, under the manager's lock (the handlers compare it
  // there): a signal may come as soon as the server has answered.
  SetNativeHandle(record, native);
  GError* error = nullptr;
  if (!notify_notification_show(native, &error)) {
    const bool refused = errorFromServer(error);
    RTC_LOG(LS_ERROR) << "Notification " << record.id
                      << (refused ? " refused by the server: " : " not shown: ")
                      << (error ? error->message : "");
    g_clear_error(&error);
    // Released here, not through the record: it never got a signal.
    SetNativeHandle(record, nullptr, false);
    g_object_unref(native);
    return refused ? ShowOutcome::kRefused : ShowOutcome::kNoServer;
  }
  return ShowOutcome::kShown;
}

// libnotify's capabilities call waits for the server: only this thread
// makes it. A server that does not answer is asked again at the next show
// that needs it.
bool NotificationManager::ServerTakesBodyMarkup() {
  const uint64_t generation = serverGeneration_.load();
  if (markupGeneration_ == generation) return markup_;
  GList* caps = notify_get_server_caps();
  if (!caps) return true;
  bool markup = false;
  for (GList* cap = caps; cap; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  markup_ = markup;
  markupGeneration_ = generation;
  RTC_LOG(LS_INFO) << "Notification server " << (markup ? "uses" : "does not use")
                   << " body markup";
  return markup;
}

// On the manager's thread, after the record's show: its native object is
// the one that show made, alive while the task holds the record.
void NotificationManager::CloseNative(Notification& notification) {
  NotifyNotification* native = static_cast<NotifyNotification*>(notification.nativeHandle);
  if (!native) return;
  GError* error = nullptr;
  if (!notify_notification_close(native, &error)) {
    RTC_LOG(LS_ERROR) << "Notification not closed: " << (error ? error->message : "");
    g_clear_error(&error);
  }
}
