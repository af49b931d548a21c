#ifndef TESTS_NOTIFICATION_HELDSHOWS_H_
#define TESTS_NOTIFICATION_HELDSHOWS_H_

#include <chrono>
#include <climits>
#include <cstddef>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "desktopui/notification/notificationmanager.h"

namespace notification_test {

// Shows that hold up the notification manager's thread: each one's sendIf
// waits there for a permit and then declines, so nothing is sent. What the
// sendIf uses is shared with it, so it may outlive this object; the
// destructor lets every held show go.
class HeldShows {
 public:
  HeldShows() = default;
  ~HeldShows() { Release(INT_MAX / 2); }
  HeldShows(const HeldShows&) = delete;
  HeldShows& operator=(const HeldShows&) = delete;

  std::shared_ptr<Notification> Make(const std::string& id) {
    auto notification = std::make_shared<Notification>(id);
    std::shared_ptr<State> state = state_;
    notification->sendIf = [state] {
      std::unique_lock<std::mutex> lock(state->mutex);
      ++state->entered;
      state->changed.notify_all();
      state->changed.wait(lock, [&] { return state->permits > 0; });
      --state->permits;
      return false;
    };
    return notification;
  }

  // Lets |count| more held shows go.
  void Release(int count) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->permits += count;
    state_->changed.notify_all();
  }

  // Waits until |count| held shows in all have reached the manager's thread.
  bool WaitEntered(int count, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->entered >= count; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int permits = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Lowers the notification manager's queue limit while it exists.
class ScopedQueueLimit {
 public:
  explicit ScopedQueueLimit(size_t limit) { NotificationManager::SetQueueLimitForTesting(limit); }
  ~ScopedQueueLimit() {
    NotificationManager::SetQueueLimitForTesting(NotificationManager::kMaxQueuedTasks);
  }
  ScopedQueueLimit(const ScopedQueueLimit&) = delete;
  ScopedQueueLimit& operator=(const ScopedQueueLimit&) = delete;
};

}  // namespace notification_test

#endif  // TESTS_NOTIFICATION_HELDSHOWS_H_
