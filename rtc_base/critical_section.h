/*
 * Wraps a std::recursive_mutex so one thread may enter it repeatedly; CritScope enters in its
 * constructor and leaves in its destructor, so each scope leaves exactly once for its one entry.
 */
#ifndef RTC_BASE_CRITICAL_SECTION_H_
#define RTC_BASE_CRITICAL_SECTION_H_

#include <mutex>

namespace rtc {

// A recursive mutex.
class RecursiveCriticalSection {
 public:
  void Enter() { mutex_.lock(); }
  bool TryEnter() { return mutex_.try_lock(); }
  void Leave() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CritScope {
 public:
  explicit CritScope(RecursiveCriticalSection* cs) : cs_(cs) { cs_->Enter(); }
  ~CritScope() { cs_->Leave(); }
  CritScope(const CritScope&) = delete;
  CritScope& operator=(const CritScope&) = delete;

 private:
  RecursiveCriticalSection* const cs_;
};

}  // namespace rtc

#endif  // RTC_BASE_CRITICAL_SECTION_H_
