#include "sdk/clock.h"

#include <time.h>

namespace braidnetsdk {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMillis() override { return braidnetsdk::NowMillis(); }
};

}  // namespace

int64_t NowMillis() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec) / 1000000;
}

std::shared_ptr<Clock> MonotonicClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace braidnetsdk
