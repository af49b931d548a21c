/*
 * Supplies the processor-dependent steps SpinUntil takes between checks (a pause hint, a yield and
 * the test for more than one processor), and SpinUntilSet, a spin on an atomic flag.
 */
#include "sdk/spinwait.h"

#include <sched.h>

#include <thread>

namespace braidnetsdk {
namespace spin_internal {

bool SpinningHelps() {
  // Computed once. A count of 0, meaning unknown, also turns spinning off.
  static const bool helps = std::thread::hardware_concurrency() > 1;
  return helps;
}

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

void Yield() { sched_yield(); }

}  // namespace spin_internal

bool SpinUntilSet(const std::atomic<bool>& flag, std::chrono::microseconds limit) {
  return SpinUntil([&flag] { return flag.load(std::memory_order_acquire); }, limit);
}

}  // namespace braidnetsdk
