/*
 * Reads the monotonic clock in microseconds; milliseconds come from it by integer division.
 */
#include "rtc_base/time_utils.h"

#include <time.h>

namespace rtc {

int64_t TimeMicros() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t TimeMillis() { return TimeMicros() / 1000; }

}  // namespace rtc
