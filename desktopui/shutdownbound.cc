/*
 * Runs a watcher thread that polls a wake pipe and an optional descriptor until the shutdown's
 * deadline. The destructor writes to the pipe and joins the thread when the shutdown ends in time.
 * Otherwise the thread logs the current step and calls the cut callback. Each time the descriptor
 * is readable, onReadable runs.
 */
#include "desktopui/shutdownbound.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <utility>

#include "rtc_base/logging.h"

ShutdownBound::ShutdownBound(std::chrono::milliseconds limit, int fd,
                             std::function<void()> onReadable,
                             std::function<void(const std::string& step)> onCut)
    : start_(std::chrono::steady_clock::now()),
      limit_(limit),
      fd_(fd),
      onReadable_(std::move(onReadable)),
      onCut_(std::move(onCut)) {
  // _exit ends the process without running atexit handlers or static destructors.
  if (!onCut_) onCut_ = [](const std::string&) { _exit(kCutStatus); };
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    RTC_LOG(LS_ERROR) << "no pipe for the shutdown's bound (errno " << errno
                      << "): the shutdown goes on without it";
    // With no pipe no thread starts, so no bound applies and the destructor skips the join.
    wake_[0] = wake_[1] = -1;
    return;
  }
  thread_ = std::thread(&ShutdownBound::Watch, this);
}

ShutdownBound::~ShutdownBound() {
  if (thread_.joinable()) {
    const char byte = 0;
    ssize_t written = write(wake_[1], &byte, 1);
    static_cast<void>(written);
    thread_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
  RTC_LOG(LS_INFO) << "shutdown done in "
                   << std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start_)
                          .count()
                   << " ms";
}

void ShutdownBound::Watch() {
  const auto deadline = start_ + limit_;
  int watched = fd_;
  for (;;) {
    // ceil turns 0.4 ms left into 1 ms, so poll never gets 0 and spins just before the deadline.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {watched, POLLIN, 0}};
    // A time-out or a failed poll goes round again, and the deadline is checked anew.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    if (fds[0].revents) return;
    if (fds[1].revents & POLLIN) {
      if (onReadable_) onReadable_();
    } else if (fds[1].revents) {
      // poll ignores a negative descriptor, so -1 takes it out of the set.
      watched = -1;  // closed or failed: watched no longer
    }
  }
  const std::string step = step_.load();
  RTC_LOG(LS_WARNING) << "the shutdown took longer than its bound of " << limit_.count()
                      << " ms: cut while " << step;
  onCut_(step);
}
