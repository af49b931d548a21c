/*
 * Supplies the production Clock: one shared SystemClock that reads the monotonic millisecond time.
 */
#include "sdk/clock.h"

#include "rtc_base/time_utils.h"

namespace braidnetsdk {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowMillis() override { return braidnetsdk::NowMillis(); }
};

}  // namespace

int64_t NowMillis() { return rtc::TimeMillis(); }

std::shared_ptr<Clock> MonotonicClock() {
  // Built on the first call; every later call returns the same instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace braidnetsdk
