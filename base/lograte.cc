#include "base/lograte.h"

#include <atomic>

#include "rtc_base/time_utils.h"

namespace braidnet {

namespace {
std::atomic<int64_t> g_periodMs{LogRate::kPeriodMs};
}  // namespace

void LogRate::SetPeriodMs(int64_t periodMs) { g_periodMs = periodMs; }

bool LogRate::Admit(rtc::LoggingSeverity severity) {
  return Admit(severity, rtc::TimeMillis());
}

bool LogRate::Admit(rtc::LoggingSeverity severity, int64_t nowMs) {
  uint64_t held_back = 0;
  int64_t seconds = 0;
  const int64_t period = g_periodMs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (period <= 0) {
      // Unbounded: lines held back before are forgotten, not counted in.
      started_ = false;
      heldBack_ = 0;
      return true;
    }
    if (!started_ || nowMs - periodStart_ >= period) {
      held_back = heldBack_;
      seconds = started_ ? (nowMs - periodStart_ + 999) / 1000 : 0;
      started_ = true;
      periodStart_ = nowMs;
      written_ = 0;
      heldBack_ = 0;
    }
    if (written_ >= burst_) {
      ++heldBack_;
      return false;
    }
    ++written_;
  }
  if (held_back > 0) {
    RTC_LOG_V(severity) << what_ << ": " << held_back << " more not logged in the last "
                        << seconds << " s";
  }
  return true;
}

}  // namespace braidnet
