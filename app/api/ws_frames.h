#ifndef APP_API_WS_FRAMES_H_
#define APP_API_WS_FRAMES_H_

#include <cstddef>
#include <cstdint>

// Follows the frame boundaries of one direction of a WebSocket stream,
// reading only frame headers: the bytes pass through in pieces of any size,
// and payloads are skipped by their length.
class WebSocketFrameScan {
 public:
  enum class Result { kSound, kUnmasked };

  // Scans the next |length| bytes of the stream. With |requireMask| (what a
  // client sends) a frame header without the mask bit stops the scan:
  // kUnmasked, and the scan stays stopped.
  Result Scan(const unsigned char* data, size_t length, bool requireMask);
  // True between frames.
  bool AtFrameStart() const { return headerUsed_ == 0 && payloadLeft_ == 0; }

 private:
  uint64_t payloadLeft_ = 0;
  unsigned int headerUsed_ = 0;
  unsigned int headerSize_ = 2;  // known once the second byte is in
  unsigned char header_[14] = {};
  bool stopped_ = false;
};

#endif  // APP_API_WS_FRAMES_H_
