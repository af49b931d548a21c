#ifndef SDK_SPINWAIT_H_
#define SDK_SPINWAIT_H_

#include <atomic>
#include <chrono>

namespace braidnetsdk {

// Busy-waits without sleeping until |done()| is true or |limit| has passed;
// returns the last |done()|. For waits that a thread on another core
// usually ends within microseconds, where a sleep and the wake-up after it
// cost more than the wait itself. |done| is asked at most once per
// |interval| (for a costly check, such as a system call); zero asks it
// between every two pauses. Every few microseconds the core is offered to
// another thread (a thread woken onto this core must not wait for the spin
// to end). Nothing is spun on a single processor.
template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit,
               std::chrono::nanoseconds interval = std::chrono::nanoseconds::zero());

// SpinUntil for a flag (acquire: what was written before it is seen).
bool SpinUntilSet(const std::atomic<bool>& flag, std::chrono::microseconds limit);

namespace spin_internal {
// False on a single processor, where a spin only delays the thread it waits for.
bool SpinningHelps();
void Pause();
void Yield();
constexpr std::chrono::microseconds kYieldEvery{10};
}  // namespace spin_internal

template <typename Done>
bool SpinUntil(Done done, std::chrono::microseconds limit, std::chrono::nanoseconds interval) {
  if (done()) return true;
  if (limit.count() <= 0 || !spin_internal::SpinningHelps()) return false;
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + limit;
  auto nextYield = start + spin_internal::kYieldEvery;
  auto nextCheck = start + interval;
  const bool paced = interval.count() > 0;
  for (;;) {
    // The clock is read once every few pauses; a pause is tens of cycles.
    for (int i = 0; i < 16; ++i) {
      if (!paced && done()) return true;
      spin_internal::Pause();
    }
    const auto now = Clock::now();
    if (now >= end) return done();
    if (paced && now >= nextCheck) {
      if (done()) return true;
      nextCheck = now + interval;
    }
    if (now >= nextYield) {
      spin_internal::Yield();
      nextYield = now + spin_internal::kYieldEvery;
    }
  }
}

}  // namespace braidnetsdk

#endif  // SDK_SPINWAIT_H_
