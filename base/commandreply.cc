#include "base/commandreply.h"

#include "base/syscommandexec.h"

namespace braidnet {

void AppendCommandOutput(std::string* output, const char* data, size_t size) {
  if (output->size() >= kMaxCommandOutputBytes) return;
  const size_t room = kMaxCommandOutputBytes - output->size();
  output->append(data, size < room ? size : room);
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
