#ifndef RTC_BASE_EVENT_H_
#define RTC_BASE_EVENT_H_

#include <condition_variable>
#include <mutex>

namespace rtc {

// A waitable flag, manual or automatic reset.
class Event {
 public:
  static constexpr int kForever = -1;

  Event() : Event(false, false) {}
  Event(bool manual_reset, bool initially_signaled)
      : manual_reset_(manual_reset), signaled_(initially_signaled) {}

  void Set();
  void Reset();
  // Returns false when |give_up_after_ms| passed without the event being set.
  bool Wait(int give_up_after_ms);

 private:
  const bool manual_reset_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_;
};

}  // namespace rtc

#endif  // RTC_BASE_EVENT_H_
