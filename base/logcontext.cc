/*
 * Keeps the ring in a fixed array with g_next as the slot written next, so each added line
 * overwrites the oldest and the file is written from g_next round the ring, oldest first, with no
 * allocation or lock.
 */
#include "base/logcontext.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

namespace braidnet {
namespace {

char g_lines[kLogContextLines][kLogContextLineSize];
uint32_t g_next = 0;

}  // namespace

void addLogContextLine(const char* text, size_t length) {
  if (length > kLogContextLineSize - 1) length = kLogContextLineSize - 1;
  if (text && length) memcpy(g_lines[g_next], text, length);
  // A null text or zero length still stores an empty slot, which writeLogContextFile skips.
  g_lines[g_next][length] = '\0';
  g_next = (g_next + 1) % kLogContextLines;
}

bool writeLogContextFile(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t i = 0; i < kLogContextLines; ++i) {
    const char* line = g_lines[(g_next + i) % kLogContextLines];
    const size_t len = strlen(line);
    if (len == 0) continue;
    if (write(fd, line, len) != static_cast<ssize_t>(len)) ok = false;
  }
  fsync(fd);
  close(fd);
  return ok;
}

void clearLogContext() {
  memset(g_lines, 0, sizeof(g_lines));
  g_next = 0;
}

}  // namespace braidnet
