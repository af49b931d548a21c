/*
 * Raises the process's soft limit of open descriptors on request and reports the current one. It
 * also keeps, in one process-wide atomic, the soft limit seen before the first raise, so that it
 * can be handed on later.
 */
#include "base/descriptorlimit.h"

#include <sys/resource.h>

#include <atomic>

namespace braidnet {
namespace {

std::atomic<uint64_t> g_originalLimit{0};

// Keeps the soft limit found the first time, before anything raised it.
void RecordOriginalDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  uint64_t none = 0;
  // The swap succeeds only while the slot still holds 0, so later calls keep the first reading.
  g_originalLimit.compare_exchange_strong(none, static_cast<uint64_t>(limit.rlim_cur));
}

}  // namespace

void RaiseDescriptorLimit(uint64_t wanted) {
  RecordOriginalDescriptorLimit();
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  // Example: with a soft limit of 1,024 and a hard limit of 4,096, wanting 8,192 gives 4,096 and
  // wanting 2,048 gives 2,048.
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                       ? static_cast<rlim_t>(wanted)
                       : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

uint64_t DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

uint64_t OriginalDescriptorLimit() { return g_originalLimit.load(); }

}  // namespace braidnet
