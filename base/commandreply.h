#ifndef BASE_COMMANDREPLY_H_
#define BASE_COMMANDREPLY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace braidnet {

// The most of a command's output its reply carries; what comes beyond is
// read and dropped, so a program that writes without end costs no memory.
constexpr size_t kMaxCommandOutputBytes = 1 << 20;

// Appends |size| bytes at |data| to |output| up to kMaxCommandOutputBytes.
void AppendCommandOutput(std::string* output, const char* data, size_t size);

// Reads what the non-blocking output |fd| holds now, at most about |budget|
// bytes, handing each piece to |take|; true once the output has ended (or
// can't be read), false while it is open.
bool ReadCommandOutput(int fd, size_t budget, const std::function<void(const char*, size_t)>& take);

// Where a command's reply (a CommandResultData) goes: |handler| on |thread|.
struct CommandReplyTarget {
  rtc::MessageHandler* handler = nullptr;
  uint32_t message = 0;
  rtc::Thread* thread = nullptr;

  // Posts the reply. A quitting thread takes no posts: when it is the
  // calling thread the reply is handed over here, so that its receiver
  // still runs (and frees what it owns). Nothing without a handler.
  void Deliver(const std::string& output, int exitCode) const;
};

}  // namespace braidnet

#endif  // BASE_COMMANDREPLY_H_
