#ifndef BASE_LOGRATE_H_
#define BASE_LOGRATE_H_

#include <cstdint>
#include <mutex>

#include "rtc_base/logging.h"

namespace braidnet {

// Keeps one kind of log line to a bounded rate.
//
// Lines that outside requests cause (a refused request head, a file not
// found, a refused origin) come as fast as a client cares to send; every
// line also goes to standard error, which a desktop session may keep in a
// file, so written one by one they would fill a disk. Each kind of such line
// gets one LogRate (a static at its call site): the first |burst| lines of a
// period are written, the rest only counted, and the count is written as one
// line ("<what>: N more not logged in the last S s") before the next line
// of that kind, or by WriteDueCounts once the period is over.
//
//   static braidnet::LogRate rate("File not found");
//   BRAIDNET_LOG_RATED(rate, LS_ERROR) << "File not found: " << path;
class LogRate {
 public:
  static constexpr int64_t kPeriodMs = 10000;

  explicit LogRate(const char* what, int burst = 1);
  ~LogRate();
  LogRate(const LogRate&) = delete;
  LogRate& operator=(const LogRate&) = delete;

  // True when the caller writes its line now; writes the count of the
  // lines held back before, at |severity|, first. Thread-safe.
  bool Admit(rtc::LoggingSeverity severity);
  // The same at |nowMs| of a monotonic clock (tests).
  bool Admit(rtc::LoggingSeverity severity, int64_t nowMs);

  const char* what() const { return what_; }

  // Writes the counts of every LogRate of the process whose period is over
  // (all of them when |all|), so that the last lines of a burst are told
  // without waiting for another. For a loop that turns now and then, and
  // for the end of the program. |nowMs| < 0: now.
  static void WriteDueCounts(bool all = false, int64_t nowMs = -1);

  // The period of every LogRate of the process (kPeriodMs unless set); 0
  // writes every line and no counts (tests that count lines).
  static void SetPeriodMs(int64_t periodMs);

 private:
  // Takes the count held back when its period is over at |nowMs| (or
  // |all|); true when there is one to write. Under mutex_.
  bool TakeCountLocked(int64_t nowMs, int64_t period, bool all, uint64_t* count,
                       int64_t* seconds);
  void WriteCount(uint64_t count, int64_t seconds, rtc::LoggingSeverity severity) const;

  std::mutex mutex_;
  const char* const what_;
  const int burst_;
  bool started_ = false;
  int64_t periodStart_ = 0;
  int written_ = 0;         // lines written in this period
  uint64_t heldBack_ = 0;  // lines counted and not written since the last count
  rtc::LoggingSeverity severity_ = rtc::LS_INFO;  // of the last line held back

  // Every LogRate of the process, for WriteDueCounts.
  LogRate* previous_ = nullptr;
  LogRate* next_ = nullptr;
};

}  // namespace braidnet

// RTC_LOG(sev) for a line that |rate| admits now; nothing otherwise.
#define BRAIDNET_LOG_RATED(rate, sev) \
  if (!(rate).Admit(::rtc::sev)) {    \
  } else                              \
    RTC_LOG(sev)

#endif  // BASE_LOGRATE_H_
