#include "desktopui/notification/notificationmanager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "rtc_base/logging.h"

namespace {

std::atomic<int32_t> g_expiryGraceMs{NotificationManager::kExpiryGraceMs};

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int32_t effectiveTimeoutMs(const Notification& notification) {
  return notification.timeoutMs >= 1 ? notification.timeoutMs
                                     : NotificationManager::kDefaultTimeoutMs;
}

void NotificationManager::SetExpiryGraceForTesting(int32_t ms) { g_expiryGraceMs = ms; }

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
void NotificationManager::TakeExpiredLocked(std::vector<std::shared_ptr<Notification>>* expired) {
  const int64_t now = nowMs();
  for (auto it = registry_.begin(); it != registry_.end();) {
    if (it->second.expiresAtMs > now) {
      ++it;
      continue;
    }
    RTC_LOG(LS_INFO) << it->first << " expired";
    expired->push_back(std::move(it->second.record));
    it = registry_.erase(it);
  }
}

void NotificationManager::Show(std::shared_ptr<Notification> notification) {
  if (!notification) {
    RTC_LOG(LS_ERROR) << "Show called without a notification";
    return;
  }
  std::vector<std::shared_ptr<Notification>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TakeExpiredLocked(&released);
  auto it = registry_.find(notification->id);
  if (it != registry_.end()) {
    if (!notification->replaceCurrent) return;
    CloseNative(*it->second.record);
    released.push_back(std::move(it->second.record));
    registry_.erase(it);
  }
  if (!ShowNative(notification)) return;
  RTC_LOG(LS_INFO) << "Shown notification " << notification->id;
  const int64_t expiresAt = nowMs() + effectiveTimeoutMs(*notification) + g_expiryGraceMs.load();
  registry_[notification->id] = Entry{notification, expiresAt};
}

void NotificationManager::Close(const std::string& id) {
  std::vector<std::shared_ptr<Notification>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Also one past its expiry: the server may show it still (some hold a
  // notification while the pointer is over it). Its entry then waits a
  // grace for the server's report.
  auto it = registry_.find(id);
  if (it != registry_.end()) {
    CloseNative(*it->second.record);
    it->second.expiresAtMs = std::max(it->second.expiresAtMs, nowMs() + g_expiryGraceMs.load());
  }
  TakeExpiredLocked(&released);
}

void NotificationManager::CloseAll() {
  std::map<std::string, Entry> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& entry : registry_) CloseNative(*entry.second.record);
  closed.swap(registry_);
}

bool NotificationManager::IsShown(const std::string& id) {
  std::vector<std::shared_ptr<Notification>> released;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  TakeExpiredLocked(&released);
  return registry_.count(id) != 0;
}

void NotificationManager::InvokeDefaultAction() {
  if (defaultAction_) defaultAction_();
}

std::shared_ptr<Notification> NotificationManager::FindByHandle(const Notification* record) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (const auto& entry : registry_) {
    if (entry.second.record.get() == record) return entry.second.record;
  }
  return nullptr;
}

void NotificationManager::OnClosed(const std::shared_ptr<Notification>& notification) {
  if (!notification) return;
  std::shared_ptr<Notification> closed;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = registry_.find(notification->id);
  if (it == registry_.end() || it->second.record != notification) return;
  closed = std::move(it->second.record);
  registry_.erase(it);
}

void NotificationManager::OnServerChanged() {
  std::map<std::string, Entry> forgotten;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!registry_.empty()) {
    RTC_LOG(LS_INFO) << "Notification server changed: forgetting " << registry_.size()
                     << " notifications";
  }
  forgotten.swap(registry_);
}
