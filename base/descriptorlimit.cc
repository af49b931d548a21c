#include "base/descriptorlimit.h"

#include <sys/resource.h>

namespace braidnet {

void RaiseDescriptorLimit(uint64_t wanted) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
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

}  // namespace braidnet
