#include "app/api/taken_bytes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

bool TakenBytes::Look(int fd, int64_t nowMs, bool* took, size_t* waiting) {
  int held = 0;
  if (ioctl(fd, SIOCOUTQ, &held) != 0 || held < 0) return false;
  Record(static_cast<uint64_t>(held), nowMs, took);
  *waiting = static_cast<size_t>(held);
  return true;
}

void TakenBytes::Record(uint64_t held, int64_t nowMs, bool* took) {
  // More held than was counted (a last write not counted, such as a
  // refusal): those bytes were handed too.
  if (held > handed_) handed_ = held;
  const uint64_t taken = handed_ - held;
  const uint64_t since = taken > taken_ ? taken - taken_ : 0;
  *took = since > 0;
  if (since > 0) lastTookMs_ = nowMs;
  if (looks_ < kRecentLooks) ++looks_;
  lastLook_ = (lastLook_ + 1) % kRecentLooks;
  lately_[lastLook_] = since;
  taken_ += since;
}

uint64_t TakenBytes::Recent() const {
  uint64_t recent = 0;
  for (uint64_t bytes : lately_) recent += bytes;
  return recent;
}

bool TakenBytes::Holds(int fd) const {
  if (!MayHold()) return false;
  int held = 0;
  return ioctl(fd, SIOCOUTQ, &held) != 0 || held > 0;
}

uint64_t TakenBytes::TakenNow(int fd) const {
  int held = 0;
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &held) != 0 || held < 0) return 0;
  return handed_ > static_cast<uint64_t>(held) ? handed_ - static_cast<uint64_t>(held) : 0;
}
