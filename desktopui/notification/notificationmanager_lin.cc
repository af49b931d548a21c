// The libnotify back end of NotificationManager.

#include <libnotify/notify.h>

#include <memory>
#include <mutex>
#include <string>

#include "desktopui/notification/notificationmanager.h"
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

// The user data of one button: the record it belongs to and its place in the
// record's actions. The native object owns it.
struct ButtonData {
  std::weak_ptr<Notification> record;
  size_t index;
};

void deleteButtonData(gpointer data) { delete static_cast<ButtonData*>(data); }

// libnotify keeps a process-wide list of its notifications, changed when one
// is shown and when one is finalised, with no lock of its own; records are
// released on any thread, so both happen under this lock. It is never
// destroyed: records may still be released while the process exits.
std::recursive_mutex& nativeMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex();
  return *mutex;
}

void unrefNativeNotification(void* handle) {
  if (!handle) return;
  std::lock_guard<std::recursive_mutex> lock(nativeMutex());
  g_object_unref(handle);
}

// The registered record behind a native signal. The record's address alone
// is not enough: a record made after an earlier one was released may reuse
// its address while the earlier native object still reports.
std::shared_ptr<Notification> findRegistered(NotifyNotification* native, gpointer data) {
  std::shared_ptr<Notification> found =
      NotificationManager::GetInstance()->FindByHandle(static_cast<Notification*>(data));
  if (!found || found->nativeHandle != native) return nullptr;
  return found;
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
  }
}

bool NotificationManager::ShowNative(const std::shared_ptr<Notification>& notification) {
  Notification& record = *notification;
  if (!notify_is_initted()) {
    RTC_LOG(LS_ERROR) << "Notification " << record.id
                      << " not shown: notifications are not initialised";
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(nativeMutex());
  NotifyNotification* native = notify_notification_new(validUtf8(record.title).c_str(),
                                                       validUtf8(record.caption).c_str(), nullptr);
  if (!native) {
    RTC_LOG(LS_ERROR) << "Notification " << record.id << " could not be made";
    return false;
  }
  // A record shown again gives up its earlier native object.
  if (record.nativeRelease) record.nativeRelease(record.nativeHandle);
  record.nativeHandle = native;
  record.nativeRelease = unrefNativeNotification;

  const std::string& image = record.image.empty() ? defaultImage_ : record.image;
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
  if (record.timeoutMs >= 1) notify_notification_set_timeout(native, record.timeoutMs);

  GError* error = nullptr;
  if (!notify_notification_show(native, &error)) {
    RTC_LOG(LS_ERROR) << "Notification " << record.id
                      << " not shown: " << (error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  return true;
}

void NotificationManager::CloseNative(Notification& notification) {
  if (!notification.nativeHandle) return;
  GError* error = nullptr;
  if (!notify_notification_close(static_cast<NotifyNotification*>(notification.nativeHandle),
                                 &error)) {
    RTC_LOG(LS_ERROR) << "Notification " << notification.id
                      << " not closed: " << (error ? error->message : "");
    g_clear_error(&error);
  }
}
