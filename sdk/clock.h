#ifndef SDK_CLOCK_H_
#define SDK_CLOCK_H_

#include <cstdint>
#include <memory>

namespace braidnetsdk {

// The time source of the service client's time-outs. The connection thread
// reads it on every turn; tests give the client a clock they move by hand.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a clock that never goes back.
  virtual int64_t NowMillis() = 0;
};

// The monotonic clock in whole milliseconds.
int64_t NowMillis();

// A shared Clock over NowMillis().
std::shared_ptr<Clock> MonotonicClock();

}  // namespace braidnetsdk

#endif  // SDK_CLOCK_H_
