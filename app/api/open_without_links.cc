/*
 * Opens a resolved page path read-only and refuses any symbolic link along the way. It first tries
 * openat2 with resolve flags. After the kernel reports that it lacks openat2, or while tests set
 * the avoid flag, it uses plain open and then checks that the descriptor's /proc path equals the
 * path asked for. Two process-wide flags choose between the two ways.
 */
#include "app/api/open_without_links.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "rtc_base/logging.h"

namespace {

constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

std::atomic<bool> g_noOpenat2{false};
std::atomic<bool> g_avoidOpenat2{false};

// Where |fd| leads, as the kernel names it; "" when it can't tell.
std::string DescriptorPath(int fd) {
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof(target));
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(target)) return std::string();
  return std::string(target, static_cast<size_t>(length));
}

}  // namespace

int OpenWithoutLinks(const std::string& realPath) {
  // g_noOpenat2 stays set after the first ENOSYS, so every later call goes straight to open.
  if (!g_noOpenat2.load(std::memory_order_relaxed) && !g_avoidOpenat2) {
    struct open_how how = {};
    how.flags = kFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, realPath.c_str(), &how, sizeof(how));
    if (fd >= 0) return static_cast<int>(fd);
    // Any other error, such as ELOOP for a link, is final; only a missing system call falls
    // through to open.
    if (errno != ENOSYS) return -1;
    // exchange lets only the first thread that sees ENOSYS log the warning.
    if (!g_noOpenat2.exchange(true)) {
      RTC_LOG(LS_WARNING) << "No openat2: page files are checked by their descriptors' paths";
    }
  }
  const int fd = open(realPath.c_str(), kFlags);
  if (fd < 0) return -1;
  // O_NOFOLLOW covers only the last part; a link on a folder makes the kernel's name for the
  // descriptor differ from realPath, which is refused with EXDEV.
  if (DescriptorPath(fd) != realPath) {
    close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

void AvoidOpenat2ForTests(bool avoid) { g_avoidOpenat2 = avoid; }
