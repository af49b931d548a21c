#ifndef STANDINS_SERVICE_WSFRAMES_H_
#define STANDINS_SERVICE_WSFRAMES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace standin {

// One WebSocket frame as it arrived, for tests that check the client's
// encoding.
struct ReceivedFrame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t mask[4] = {0, 0, 0, 0};
  int lengthForm = 7;   // 7, 16 or 64: how the length was written
  std::string payload;  // unmasked
};

enum FrameParse { kFrameIncomplete, kFrameOk, kFrameInvalid };

// Reads one frame from the front of |data|. On kFrameOk, |used| is its size.
// Frames longer than |maxPayload| are invalid.
FrameParse ParseFrame(std::string_view data, size_t maxPayload, ReceivedFrame* frame, size_t* used);

// An unmasked frame (what a server sends).
std::string EncodeFrame(uint8_t opcode, const std::string& payload, bool fin = true);

// The Sec-WebSocket-Accept value for a client's key.
std::string AcceptKey(const std::string& clientKey);

// The value of header |name| (case-insensitive) in a request head, or "".
std::string HeaderValue(const std::string& head, const std::string& name);

}  // namespace standin

#endif  // STANDINS_SERVICE_WSFRAMES_H_
