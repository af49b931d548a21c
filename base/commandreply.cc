/*
 * Collects a command's output up to a fixed cap, draining a non-blocking pipe a budget at a time,
 * and hands the result to a handler's thread, directly when that thread is the caller and
 * quitting.
 */
#include "base/commandreply.h"

#include <errno.h>
#include <unistd.h>

#include "base/syscommandexec.h"

namespace braidnet {

void AppendCommandOutput(std::string* output, const char* data, size_t size) {
  if (output->size() >= kMaxCommandOutputBytes) return;
  const size_t room = kMaxCommandOutputBytes - output->size();
  output->append(data, size < room ? size : room);
}

bool ReadCommandOutput(int fd, size_t budget,
                       const std::function<void(const char*, size_t)>& take) {
  char buffer[4096];
  size_t taken = 0;
  // The budget is checked before each read, so one call may take up to 4095 bytes past it;
  // reaching it returns false, as the output may still be open.
  while (taken < budget) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      take(buffer, static_cast<size_t>(n));
      taken += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // End of output (n == 0) or a hard error gives true; EAGAIN means open but empty for now, so
    // false.
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
  return false;
}

void CommandReplyTarget::Deliver(const std::string& output, int exitCode) const {
  if (!handler || !thread) return;
  auto* reply = new CommandResultData(output, exitCode);
  if (thread == rtc::Thread::Current() && thread->IsQuitting()) {
    rtc::Message message{handler, this->message, reply, RTC_FROM_HERE};
    handler->OnMessage(&message);
  } else {
    thread->Post(RTC_FROM_HERE, handler, this->message, reply);
  }
}

}  // namespace braidnet
