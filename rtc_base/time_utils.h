#ifndef RTC_BASE_TIME_UTILS_H_
#define RTC_BASE_TIME_UTILS_H_

#include <cstdint>

namespace rtc {

// Monotonic milliseconds.
int64_t TimeMillis();
// Monotonic microseconds.
int64_t TimeMicros();

}  // namespace rtc

#endif  // RTC_BASE_TIME_UTILS_H_
