#include "base/descriptorlimit.h"

#include <errno.h>
#include <sys/resource.h>

#include "rtc_base/logging.h"

namespace braidnet {

uint64_t RaiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    RTC_LOG(LS_ERROR) << "Reading the descriptor limit failed: " << errno;
    return 0;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      RTC_LOG(LS_WARNING) << "Raising the descriptor limit from " << before << " failed: "
                          << errno;
      return before;
    }
  }
  RTC_LOG(LS_INFO) << "Descriptor limit: " << limit.rlim_cur;
  return limit.rlim_cur;
}

uint64_t DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  return limit.rlim_cur;
}

}  // namespace braidnet
