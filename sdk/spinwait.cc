#include "sdk/spinwait.h"

#include <sched.h>

namespace braidnetsdk {
namespace spin_internal {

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
