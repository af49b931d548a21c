#include "app/api/ws_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A frame header and payload; |length| picks the 7-, 16- or 64-bit form.
std::string Frame(size_t length, bool masked) {
  std::string frame(1, '\x81');
  const char mask_bit = masked ? '\x80' : '\0';
  if (length < 126) {
    frame += static_cast<char>(mask_bit | length);
  } else if (length < 65536) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>(length >> 8);
    frame += static_cast<char>(length & 0xff);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xff);
  }
  if (masked) frame += std::string("\x01\x02\x03\x04", 4);
  // Payload bytes that look like frame headers without a mask.
  return frame + std::string(length, '\x01');
}

WebSocketFrameScan::Result ScanInPieces(WebSocketFrameScan* scan, const std::string& stream,
                                        size_t piece) {
  for (size_t at = 0; at < stream.size(); at += piece) {
    const std::string part = stream.substr(at, piece);
    const auto result = scan->Scan(reinterpret_cast<const unsigned char*>(part.data()),
                                   part.size(), true);
    if (result != WebSocketFrameScan::Result::kSound) return result;
  }
  return WebSocketFrameScan::Result::kSound;
}

// Frame ends are found whatever the pieces the stream comes in, so a
// payload is never mistaken for a header and a header never missed.
TEST(WebSocketFrameScanTest, FindsEveryHeaderAcrossPieces) {
  const std::string sound = Frame(0, true) + Frame(5, true) + Frame(300, true) +
                            Frame(70000, true) + Frame(1, true);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, sound.size()}) {
    SCOPED_TRACE(piece);
    WebSocketFrameScan scan;
    EXPECT_EQ(ScanInPieces(&scan, sound, piece), WebSocketFrameScan::Result::kSound);
    EXPECT_TRUE(scan.AtFrameStart());
    WebSocketFrameScan stopped;
    EXPECT_EQ(ScanInPieces(&stopped, sound + Frame(2, false) + Frame(2, true), piece),
              WebSocketFrameScan::Result::kUnmasked);
    // Once stopped, it stays stopped.
    const unsigned char masked[] = {0x81, 0x80, 1, 2, 3, 4};
    EXPECT_EQ(stopped.Scan(masked, sizeof(masked), true), WebSocketFrameScan::Result::kUnmasked);
  }
  // The server's own frames carry no mask; they are only followed.
  WebSocketFrameScan outgoing;
  const std::string unmasked = Frame(200, false) + Frame(3, false);
  EXPECT_EQ(outgoing.Scan(reinterpret_cast<const unsigned char*>(unmasked.data()),
                          unmasked.size() - 1, false),
            WebSocketFrameScan::Result::kSound);
  EXPECT_FALSE(outgoing.AtFrameStart());
}

}  // namespace
