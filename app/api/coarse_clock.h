#ifndef APP_API_COARSE_CLOCK_H_
#define APP_API_COARSE_CLOCK_H_

#include <time.h>

#include <cstdint>

// The current second of the coarse monotonic clock, read without a system
// call: for limits and checks that only need to move on once a second.
inline int64_t CoarseSecond() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec);
}

// The coarse monotonic clock in milliseconds (a few milliseconds' steps).
inline int64_t CoarseMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

#endif  // APP_API_COARSE_CLOCK_H_
