#ifndef SDK_SPINWAIT_H_
#define SDK_SPINWAIT_H_

#include <atomic>
#include <chrono>

namespace braidnetsdk {

// Busy-waits without sleeping until |done()| is true or |limit| has passed;
// returns the last |done()|. For waits that a thread on another core
// usually ends within microseconds, where a sleep and the wake-up after it
// cost more than the wait itself. Every few microseconds the core is
// offered to another thread (a thread woken onto this core must not wait
// for the spin to end).
template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit);

// SpinUntil for a flag (acquire: what was written before it is seen).
bool SpinUntilSet(const std::atomic<bool>& flag, std::chrono::microseconds limit);

namespace spin_internal {
void Pause();
void Yield();
constexpr std::chrono::microseconds kYieldEvery{4};
}  // namespace spin_internal

template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit) {
  if (done()) return true;
  if (limit.count() <= 0) return false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + limit;
  auto nextYield = start + spin_internal::kYieldEvery;
  for (;;) {
    // The clock is read once every few checks; a pause is tens of cycles.
    for (int i = 0; i < 16; ++i) {
      if (done()) return true;
      spin_internal::Pause();
    }
    const auto now = Clock::now();
    if (now >= end) return done();
    if (now >= nextYield) {
      spin_internal::Yield();
      nextYield = now + spin_internal::kYieldEvery;
    }
  }
}

}  // namespace braidnetsdk

#endif  // SDK_SPINWAIT_H_
