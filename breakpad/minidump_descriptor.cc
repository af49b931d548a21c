/*
 * Builds each dump's file path from the stored directory and prefix plus a random GUID, formatted
 * into a fixed buffer so that nothing is allocated.
 */
#include "breakpad/minidump_descriptor.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace google_breakpad {

MinidumpDescriptor::MinidumpDescriptor(const std::string& directory, const std::string& prefix)
    : directory_(directory), prefix_(prefix) {
  path_[0] = '\0';
}

bool CreateGuidString(char* out, size_t size) {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked for, so the loop reads again until all 16 bytes
  // are filled; an error or a zero return fails.
  while (got < sizeof(bytes)) {
    long n = syscall(SYS_getrandom, bytes + got, sizeof(bytes) - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  bytes[6] = (bytes[6] & 0x0f) | 0x40;  // version 4
  bytes[8] = (bytes[8] & 0x3f) | 0x80;  // variant
  auto word = [&](int at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) |
           (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
  };
  const uint32_t data1 = word(0);
  const uint32_t data2 = (uint32_t{bytes[4]} << 8) | bytes[5];
  const uint32_t data3 = (uint32_t{bytes[6]} << 8) | bytes[7];
  int n = snprintf(out, size, "%08x-%04x-%04x-%08x-%08x", data1, data2, data3, word(8), word(12));
  // 36 is 8+4+4+8+8 hex digits plus four dashes.
  return n == 36;
}

bool MinidumpDescriptor::UpdatePath() {
  char guid[40];
  if (!CreateGuidString(guid, sizeof(guid))) return false;
  int n = snprintf(path_, sizeof(path_), "%s/%s%s.dmp", directory_.c_str(), prefix_.c_str(), guid);
  // A return at or above the buffer size means the path was cut off, so it counts as a failure.
  return n > 0 && static_cast<size_t>(n) < sizeof(path_);
}

}  // namespace google_breakpad
