#ifndef DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_
#define DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One button of a notification. Its text is both the label and the action
// identifier sent to the notification server.
class NotificationAction {
 public:
  NotificationAction(std::string text, std::function<void()> callback);
  NotificationAction(const NotificationAction&) = default;
  NotificationAction& operator=(const NotificationAction&) = default;
  virtual ~NotificationAction();

  // Runs the callback when there is one.
  virtual void Invoke();

  std::string text;
  std::function<void()> callback;
};

// One desktop notification, always held by shared ownership. A source fills
// it before NotificationManager::Show and does not change it afterwards.
struct Notification {
  explicit Notification(std::string id);
  // Releases the native object first (through nativeRelease).
  ~Notification();
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  // Runs onActivate, or the manager's default action when there is none.
  void RunDefaultAction();

  std::string id;
  std::string title;
  std::string caption;
  // Image file path; empty means the manager's default image.
  std::string image;
  std::vector<NotificationAction> actions;
  // The body click; empty means the manager's default action.
  std::function<void()> onActivate;
  // Set by the back end when the native notification is made.
  void* nativeHandle = nullptr;
  std::function<void(void*)> nativeRelease;
  // A registered notification with the same id: true replaces it, false
  // keeps it and shows nothing.
  bool replaceCurrent = false;
  bool silent = false;
  // Expiry in milliseconds; 0 or less takes the manager's default expiry
  // (NotificationManager::kDefaultTimeoutMs).
  int32_t timeoutMs = 0;
};

// The process-wide registry of the notifications on screen. Show, Close and
// CloseAll may be called from any thread; the back end's handlers run on the
// thread that runs the GLib default main context (the GTK main thread) and
// run no callback under the manager's lock, so a callback may show or close
// notifications. Callers may hold their own lock when calling in; the
// manager never calls out while holding its own.
//
// What is registered follows what the server really shows: every
// notification is sent with an expiry (its own or kDefaultTimeoutMs), since
// some servers drop expired notifications without reporting them closed; a
// registration whose expiry (and a short grace) has passed counts as closed.
// When the server's bus name changes owner (the server went away or was
// restarted) every registration is forgotten: the new server knows none of
// them.
//
// Native notifications are closed and released on the GLib default main
// context, where their signals are dispatched.
class NotificationManager {
 public:
  // The expiry of a notification that sets none.
  static constexpr int32_t kDefaultTimeoutMs = 10000;
  // How long after its expiry a registration is kept for a late report.
  static constexpr int32_t kExpiryGraceMs = 2000;

  static std::shared_ptr<NotificationManager> GetInstance();

  // Start-up sets these once, before any notification is shown.
  void SetDefaultAction(std::function<void()> action);
  void SetDefaultImage(const std::string& image);

  void Show(std::shared_ptr<Notification> notification);
  // Asks the server to close it; the entry stays until the server reports
  // the notification closed. Unknown ids are ignored.
  void Close(const std::string& id);
  // Asks the server to close every notification and forgets them at once.
  void CloseAll();
  bool IsShown(const std::string& id);
  void InvokeDefaultAction();

  // The registered notification that is this very record, or null.
  std::shared_ptr<Notification> FindByHandle(const Notification* record);
  // Forgets the entry that holds this record, if any.
  void OnClosed(const std::shared_ptr<Notification>& notification);
  // The notification server's bus name changed owner: forgets every entry
  // without asking anyone to close it.
  void OnServerChanged();

  // Tests shorten the grace after an expiry.
  static void SetExpiryGraceForTesting(int32_t ms);

 private:
  struct Entry {
    std::shared_ptr<Notification> record;
    int64_t expiresAtMs = 0;  // monotonic milliseconds
  };

  NotificationManager() = default;

  // Moves the entries whose expiry has passed into |expired|, to be
  // released after the lock. Caller holds the mutex.
  void TakeExpiredLocked(std::vector<std::shared_ptr<Notification>>* expired);

  // Back end (notificationmanager_lin.cc), called under the manager's lock.
  bool ShowNative(const std::shared_ptr<Notification>& notification);
  void CloseNative(Notification& notification);

  std::recursive_mutex mutex_;
  std::map<std::string, Entry> registry_;
  std::function<void()> defaultAction_;
  std::string defaultImage_;
};

// Opens the connection to the desktop's notification service, once at
// start-up before the first notification, on the thread that runs the GLib
// default main context: the server's changes of owner are followed there.
void initNativeNotifications();

// The expiry sent with a notification: its own, or the default.
int32_t effectiveTimeoutMs(const Notification& notification);

#endif  // DESKTOPUI_NOTIFICATION_NOTIFICATIONMANAGER_H_
