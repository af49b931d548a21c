#include "app/api/taken_bytes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

bool TakenBytes::Look(int fd, bool* took, size_t* waiting) {
  int held = 0;
  if (ioctl(fd, SIOCOUTQ, &held) != 0 || held < 0) return false;
  const uint64_t still = static_cast<uint64_t>(held);
  // More held than was counted (a last write before the end, such as a
  // refusal, is not): nothing to judge by.
  if (still > handed_) return false;
  const uint64_t taken = handed_ - still;
  const uint64_t since = taken > taken_ ? taken - taken_ : 0;
  *took = since > 0;
  lastLook_ = (lastLook_ + 1) % kRecentLooks;
  lately_[lastLook_] = since;
  taken_ += since;
  handedAtLook_ = handed_;
  *waiting = static_cast<size_t>(still);
  return true;
}

uint64_t TakenBytes::Recent() const {
  uint64_t recent = handed_ - handedAtLook_;
  for (uint64_t bytes : lately_) recent += bytes;
  return recent;
}
