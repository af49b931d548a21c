#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/api/answer_scan.h"
#include "app/api/chunked_body.h"

namespace {

using Decoded = ChunkedBodyDecoder::Result;

struct ChunkCase {
  const char* name;
  std::string body;
  Decoded result;
  std::string data;  // decoded, when kDone
  size_t rest;       // bytes left after the body, when kDone
};

// Each case fed whole and a byte at a time gives the same result.
TEST(ChunkedBodyDecoderTest, DecodesOrRefusesInPiecesOfAnySize) {
  const ChunkCase cases[] = {
      {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", Decoded::kDone, "Wikipedia", 0},
      {"upper-case size, extension", "A;name=v\r\n0123456789\r\n0\r\n\r\n", Decoded::kDone,
       "0123456789", 0},
      {"trailers", "1\r\na\r\n0\r\nX-T: 1\r\nY: 2\r\n\r\n", Decoded::kDone, "a", 0},
      {"next request follows", "0\r\n\r\nGET / HTTP/1.1\r\n", Decoded::kDone, "", 16},
      {"not yet ended", "4\r\nWiki\r\n", Decoded::kMore, "", 0},
      {"no size", "\r\nab\r\n", Decoded::kMalformed, "", 0},
      {"size not hex", "g\r\n", Decoded::kMalformed, "", 0},
      {"bare LF after size", "1\na\r\n", Decoded::kMalformed, "", 0},
      {"data longer than its size", "1\r\nab\r\n", Decoded::kMalformed, "", 0},
      {"control byte in a trailer", "0\r\nX: \x01\r\n\r\n", Decoded::kMalformed, "", 0},
      {"one chunk over the limit", "10001\r\n", Decoded::kTooLarge, "", 0},
      {"huge size", "ffffffffffffffffffff\r\n", Decoded::kTooLarge, "", 0},
      {"chunks adding up over the limit",
       "8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n", Decoded::kTooLarge, "", 0},
  };
  for (const ChunkCase& c : cases) {
    for (size_t piece : {c.body.size(), size_t{1}}) {
      SCOPED_TRACE(std::string(c.name) + (piece == 1 ? " byte by byte" : ""));
      ChunkedBodyDecoder decoder;
      std::string data;
      Decoded result = Decoded::kMore;
      size_t taken = 0;
      while (taken < c.body.size() && result == Decoded::kMore) {
        size_t used = 0;
        const size_t length = std::min(piece, c.body.size() - taken);
        result = decoder.Feed(c.body.data() + taken, length, 64 * 1024, &data, &used);
        taken += used;
      }
      EXPECT_EQ(result, c.result);
      if (c.result == Decoded::kDone) {
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(c.body.size() - taken, c.rest);
      }
    }
  }
}

// Follows answers of every kind, fed whole or a byte at a time.
TEST(AnswerScanTest, KnowsWhenEachAnswerEnds) {
  const std::string ok = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello";
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
  const std::string empty = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:0\r\n\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  for (size_t piece : {size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    AnswerScan scan;
    scan.Expect(false);
    scan.Expect(true);  // HEAD: no body whatever the length says
    scan.Expect(false);
    const std::string stream = ok + head + interim + empty;
    for (size_t i = 0; i < stream.size(); i += piece) {
      EXPECT_EQ(scan.Scan(stream.data() + i, std::min(piece, stream.size() - i)),
                AnswerScan::Result::kSound);
      if (i + piece == ok.size()) {
        EXPECT_EQ(scan.Outstanding(), 2u);
      }
    }
    EXPECT_EQ(scan.Outstanding(), 0u);
  }
  // An answer whose end only the end of the stream tells.
  for (const char* unframed : {"HTTP/1.1 200 OK\r\n\r\nbody", "HTTP/1.1 200 OK\r\n"
                                                              "Transfer-Encoding: chunked\r\n\r\n"}) {
    AnswerScan scan;
    scan.Expect(false);
    EXPECT_EQ(scan.Scan(unframed, strlen(unframed)), AnswerScan::Result::kUnframed) << unframed;
  }
  // A 101 ends the HTTP part: frames follow in the same piece.
  const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x01x";
  AnswerScan scan;
  scan.Expect(false);
  EXPECT_EQ(scan.Scan(upgrade.data(), upgrade.size()), AnswerScan::Result::kUpgraded);
  EXPECT_EQ(scan.UpgradedAt(), upgrade.size() - 3);
  EXPECT_EQ(scan.Outstanding(), 0u);
}

}  // namespace
