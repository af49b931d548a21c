#include "desktopui/notification/notificationmanager.h"

#include <utility>

#include "rtc_base/logging.h"

NotificationAction::NotificationAction(std::string text, std::function<void()> callback)
    : text(std::move(text)), callback(std::move(callback)) {}

NotificationAction::~NotificationAction() = default;

void NotificationAction::Invoke() {
  if (callback) callback();
}

Notification::Notification(std::string id) : id(std::move(id)) {}

Notification::~Notification() {
  if (nativeRelease) nativeRelease(nativeHandle);
}

void Notification::RunDefaultAction() {
  if (onActivate) {
    onActivate();
    return;
  }
  NotificationManager::GetInstance()->InvokeDefaultAction();
}

std::shared_ptr<NotificationManager> NotificationManager::GetInstance() {
  static std::mutex creationMutex;
  static std::shared_ptr<NotificationManager> instance;
  std::lock_guard<std::mutex> lock(creationMutex);
  if (!instance) instance.reset(new NotificationManager());
  return instance;
}

void NotificationManager::SetDefaultAction(std::function<void()> action) {
  defaultAction_ = std::move(action);
}

void NotificationManager::SetDefaultImage(const std::string& image) { defaultImage_ = image; }

// Records leaving the registry are released after the lock is let go: their
// destruction may end a source's callbacks, and a source's lock is never
// taken under this one.
void NotificationManager::Show(std::shared_ptr<Notification> notification) {
  if (!notification) {
    RTC_LOG(LS_ERROR) << "Show called without a notification";
    return;
  }
  std::shared_ptr<Notification> replaced;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(notification->id);
  if (it != registry_.end()) {
    if (!notification->replaceCurrent) return;
    CloseNative(*it->second);
    replaced = std::move(it->second);
    registry_.erase(it);
  }
  if (!ShowNative(notification)) return;
  RTC_LOG(LS_INFO) << "Shown notification " << notification->id;
  registry_[notification->id] = notification;
}

void NotificationManager::Close(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(id);
  if (it != registry_.end()) CloseNative(*it->second);
}

void NotificationManager::CloseAll() {
  std::map<std::string, std::shared_ptr<Notification>> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& entry : registry_) CloseNative(*entry.second);
  closed.swap(registry_);
}

bool NotificationManager::IsShown(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return registry_.count(id) != 0;
}

void NotificationManager::InvokeDefaultAction() {
  if (defaultAction_) defaultAction_();
}

std::shared_ptr<Notification> NotificationManager::FindByHandle(const Notification* record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry.second.get() == record) return entry.second;
  }
  return nullptr;
}

void NotificationManager::OnClosed(const std::shared_ptr<Notification>& notification) {
  if (!notification) return;
  std::shared_ptr<Notification> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(notification->id);
  if (it == registry_.end() || it->second != notification) return;
  closed = std::move(it->second);
  registry_.erase(it);
}
