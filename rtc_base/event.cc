/*
 * Event is a mutex-guarded flag plus a condition variable: Set raises the flag and wakes every
 * waiter, Reset lowers it, and Wait blocks until it is raised or the time runs out.
 */
#include "rtc_base/event.h"

#include <chrono>

namespace rtc {

void Event::Set() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}

bool Event::Wait(int give_up_after_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto ready = [this] { return signaled_; };
  if (give_up_after_ms == kForever) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(give_up_after_ms), ready)) {
    return false;
  }
  // Automatic reset lowers the flag again, so of the waiters one Set woke, only the first to
  // retake the lock returns true.
  if (!manual_reset_) signaled_ = false;
  return true;
}

}  // namespace rtc
