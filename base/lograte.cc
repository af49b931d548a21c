/*
 * Each LogRate joins a process-wide linked list when built and leaves it when destroyed, under the
 * registry mutex; Admit counts one rate's lines per period under that rate's own mutex, and
 * WriteDueCounts walks the list to write counts whose period is over.
 */
#include "base/lograte.h"

#include <atomic>

#include "rtc_base/time_utils.h"

namespace braidnet {

namespace {

std::atomic<int64_t> g_periodMs{LogRate::kPeriodMs};

// The list of every LogRate; never destroyed, so that statics may leave it
// at the end of the program in any order.
struct Registry {
  std::mutex mutex;
  LogRate* first = nullptr;
};
Registry& Rates() {
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

LogRate::LogRate(const char* what, int burst) : what_(what), burst_(burst) {
  Registry& rates = Rates();
  std::lock_guard<std::mutex> lock(rates.mutex);
  next_ = rates.first;
  if (next_) next_->previous_ = this;
  rates.first = this;
}

LogRate::~LogRate() {
  Registry& rates = Rates();
  std::lock_guard<std::mutex> lock(rates.mutex);
  if (previous_) {
    previous_->next_ = next_;
  } else {
    rates.first = next_;
  }
  if (next_) next_->previous_ = previous_;
}

void LogRate::SetPeriodMs(int64_t periodMs) { g_periodMs = periodMs; }

bool LogRate::Admit(rtc::LoggingSeverity severity) {
  return Admit(severity, rtc::TimeMillis());
}

bool LogRate::TakeCountLocked(int64_t nowMs, int64_t period, bool all, uint64_t* count,
                              int64_t* seconds) {
  if (!started_ || (!all && nowMs - periodStart_ < period)) return false;
  *count = heldBack_;
  *seconds = (nowMs - periodStart_ + 999) / 1000;
  started_ = false;
  heldBack_ = 0;
  return *count > 0;
}

void LogRate::WriteCount(uint64_t count, int64_t seconds, rtc::LoggingSeverity severity) const {
  RTC_LOG_V(severity) << what_ << ": " << count << " more not logged in the last " << seconds
                      << " s";
}

bool LogRate::Admit(rtc::LoggingSeverity severity, int64_t nowMs) {
  const int64_t period = g_periodMs;
  uint64_t count = 0;
  int64_t seconds = 0;
  bool write_count = false;
  rtc::LoggingSeverity count_severity = severity;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (period <= 0) {
      // Unbounded: lines held back before are forgotten, not counted in.
      started_ = false;
      heldBack_ = 0;
      return true;
    }
    count_severity = severity_;
    // The count of an ended period is taken before this line opens the next period, and written
    // just before the caller writes its line.
    write_count = TakeCountLocked(nowMs, period, false, &count, &seconds);
    if (!started_) {
      started_ = true;
      periodStart_ = nowMs;
      written_ = 0;
    }
    // With burst 1 and period 10000: a line at 0 is written, lines at 5 and 9000 are held back,
    // and a line at 12000 first writes "2 more not logged in the last 12 s" and is then written
    // itself.
    if (written_ >= burst_) {
      ++heldBack_;
      severity_ = severity;
      return false;
    }
    ++written_;
  }
  if (write_count) WriteCount(count, seconds, count_severity);
  return true;
}

void LogRate::WriteDueCounts(bool all, int64_t nowMs) {
  if (nowMs < 0) nowMs = rtc::TimeMillis();
  const int64_t period = g_periodMs;
  Registry& rates = Rates();
  std::lock_guard<std::mutex> lock(rates.mutex);
  // The registry mutex is held for the whole walk, so a LogRate's destructor waits until the walk
  // is done; each rate's mutex is taken only inside it.
  for (LogRate* rate = rates.first; rate; rate = rate->next_) {
    uint64_t count = 0;
    int64_t seconds = 0;
    rtc::LoggingSeverity severity;
    {
      std::lock_guard<std::mutex> rate_lock(rate->mutex_);
      if (!rate->TakeCountLocked(nowMs, period, all, &count, &seconds)) continue;
      severity = rate->severity_;
    }
    rate->WriteCount(count, seconds, severity);
  }
}

}  // namespace braidnet
