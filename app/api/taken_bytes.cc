#include "app/api/taken_bytes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace {

// The bytes the socket |fd| holds that its client has not taken; false when
// it can't tell.
bool HeldBytes(int fd, uint64_t* held) {
  int bytes = 0;
  if (fd < 0 || ioctl(fd, SIOCOUTQ, &bytes) != 0 || bytes < 0) return false;
  *held = static_cast<uint64_t>(bytes);
  return true;
}

}  // namespace

bool TakenBytes::Look(int fd, int64_t nowMs, bool* took, size_t* waiting) {
  uint64_t held = 0;
  if (!HeldBytes(fd, &held)) return false;
  Record(held, nowMs, took);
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
  uint64_t held = 0;
  return !HeldBytes(fd, &held) || held > 0;
}

uint64_t TakenBytes::TakenNow(int fd) const {
  uint64_t held = 0;
  if (!HeldBytes(fd, &held)) return 0;
  return handed_ > held ? handed_ - held : 0;
}
