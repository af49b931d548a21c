/*
 * Tracks frame boundaries by filling a header buffer one byte at a time and then skipping the
 * payload length that header declares. Calls may split a header or a payload anywhere.
 */
#include "app/api/ws_frames.h"

#include <algorithm>

WebSocketFrameScan::Result WebSocketFrameScan::Scan(const unsigned char* data, size_t length,
                                                    bool requireMask) {
  // Once stopped, every further call returns kUnmasked without reading the new bytes.
  if (stopped_) return Result::kUnmasked;
  size_t i = 0;
  while (i < length) {
    if (payloadLeft_ > 0) {
      const uint64_t skipped = std::min<uint64_t>(payloadLeft_, length - i);
      payloadLeft_ -= skipped;
      i += static_cast<size_t>(skipped);
      continue;
    }
    header_[headerUsed_++] = data[i++];
    if (headerUsed_ == 2) {
      const bool masked = header_[1] & 0x80;
      if (requireMask && !masked) {
        stopped_ = true;
        return Result::kUnmasked;
      }
      const unsigned int length7 = header_[1] & 0x7f;
      // Example: a second byte of 0xFE (masked, length field 126) gives a header of 2 + 2 + 4 = 8
      // bytes.
      headerSize_ = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + (masked ? 4 : 0);
    }
    if (headerUsed_ < 2 || headerUsed_ < headerSize_) continue;
    // The header is whole: its length field follows the first two bytes.
    const unsigned int length7 = header_[1] & 0x7f;
    uint64_t payload = length7;
    if (length7 >= 126) {
      const unsigned int bytes = length7 == 126 ? 2 : 8;
      payload = 0;
      // The extended length is big-endian. For example, bytes 0x01 0x00 after a length field of
      // 126 give a payload of 256.
      for (unsigned int k = 0; k < bytes; ++k) payload = (payload << 8) | header_[2 + k];
    }
    payloadLeft_ = payload;
    headerUsed_ = 0;
    headerSize_ = 2;
  }
  return Result::kSound;
}
