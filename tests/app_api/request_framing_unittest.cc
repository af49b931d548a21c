/*
 * Checks the framing pieces on their own, without a server: the chunked body decoder, the scan
 * that follows answers and cuts what a HEAD must not get, the head rebuilt for the library, and
 * the rule by which a request or answer ends the connection. The decoder and the scan are fed both
 * whole and a byte at a time, so state kept between calls must give the same result as one call.
 * Each case builds its own decoder, scan or head check, so no state passes from case to case.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/api/answer_scan.h"
#include "app/api/chunked_body.h"
#include "app/api/library_head.h"
#include "app/api/request_head.h"

namespace {

using Decoded = ChunkedBodyDecoder::Result;

// One decoder case. data and rest are checked only when result is kDone, so the other cases leave
// them empty and zero.
struct ChunkCase {
  const char* name;
  std::string body;
  Decoded result;
  std::string data;  // decoded, when kDone
  size_t rest;       // bytes left after the body, when kDone
};

// Each case fed whole and a byte at a time gives the same result.
TEST(ChunkedBodyDecoderTest, DecodesOrRefusesInPiecesOfAnySize) {
  // The limit passed to Feed is 64 KiB (65536). 0x10001 is 65537 bytes, and 0x8000 + 0x8001 =
  // 32768 + 32769 = 65537, so both go one byte over: one chunk alone, and two chunks together. In
  // the next-request case the body is the 5 bytes up to the empty line, which leaves the 16 bytes
  // of the request line.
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
      // Feeding stops at the first result other than kMore, so bytes after a finished body stay
      // unfed and count as rest. A body that never ends leaves the loop still at kMore once every
      // byte is fed.
      while (taken < c.body.size() && result == Decoded::kMore) {
        size_t used = 0;
        const size_t length = std::min(piece, c.body.size() - taken);
        // Feed reports through used how many bytes it took. Once the body ends this can be fewer
        // than length, so taken advances by used, not by length.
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

// Scans |stream| in pieces of |piece| bytes; what goes on, and each
// piece's result.
std::string ScanInPieces(AnswerScan* scan, const std::string& stream, size_t piece,
                         std::vector<AnswerScan::Result>* results = nullptr) {
  // Each piece is a copy because Scan may rewrite it. It returns the new length through length,
  // and only that many leading bytes are relayed. The tests below expect bytes cut from the middle
  // of a piece to be moved out of the way, with the bytes after them kept.
  std::string relayed;
  for (size_t i = 0; i < stream.size(); i += piece) {
    std::string bytes = stream.substr(i, piece);
    size_t length = bytes.size();
    const AnswerScan::Result result = scan->Scan(&bytes[0], &length);
    if (results) results->push_back(result);
    relayed.append(bytes, 0, length);
  }
  return relayed;
}

// Follows answers of every kind, fed whole or a byte at a time, and cuts
// the body of an answer to a HEAD that went on as a GET.
TEST(AnswerScanTest, KnowsWhenEachAnswerEnds) {
  // head announces 7 bytes, the length of "missing", which its HEAD cuts. The three Content-Length
  // spellings show that the name is matched regardless of case and of the space after the colon.
  const std::string ok = "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\nhello";
  const std::string head = "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\n";
  const std::string empty = "HTTP/1.1 200 OK\r\nCONTENT-LENGTH:0\r\n\r\n";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  for (size_t piece : {size_t{1}, size_t{4096}}) {
    SCOPED_TRACE(piece);
    AnswerScan scan;
    // Expect queues one answer per request, in order. true marks a request sent as HEAD.
    scan.Expect(false);
    scan.Expect(true);  // a HEAD: its body is cut
    scan.Expect(false);
    std::vector<AnswerScan::Result> results;
    EXPECT_EQ(ScanInPieces(&scan, ok, piece, &results), ok);
    EXPECT_EQ(scan.Outstanding(), 2u);
    // The 404 loses its 7 body bytes. The 100 Continue goes on without using up the third expected
    // answer, and empty's zero length ends that answer, leaving none outstanding.
    EXPECT_EQ(ScanInPieces(&scan, head + "missing" + interim + empty, piece, &results),
              head + interim + empty);
    EXPECT_EQ(scan.Outstanding(), 0u);
    for (AnswerScan::Result result : results) EXPECT_EQ(result, AnswerScan::Result::kSound);
  }
  // An answer whose end only the end of the stream tells: all goes on.
  for (const char* unframed : {"HTTP/1.1 200 OK\r\n\r\nbody", "HTTP/1.1 200 OK\r\n"
                                                              "Transfer-Encoding: chunked\r\n\r\n"}) {
    AnswerScan scan;
    // Even for a HEAD, an answer with no length, or one in chunked coding, is relayed whole, and
    // its last piece reports kUnframed.
    scan.Expect(true);
    std::vector<AnswerScan::Result> results;
    EXPECT_EQ(ScanInPieces(&scan, unframed, 4096, &results), unframed);
    EXPECT_EQ(results.back(), AnswerScan::Result::kUnframed) << unframed;
  }
  // A 101 ends the HTTP part: frames follow in the same piece, after what a
  // HEAD answer before it had cut.
  const std::string upgrade = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x01x";
  AnswerScan scan;
  scan.Expect(true);
  scan.Expect(false);
  std::vector<AnswerScan::Result> results;
  EXPECT_EQ(ScanInPieces(&scan, head + "missing" + upgrade, 4096, &results), head + upgrade);
  EXPECT_EQ(results.back(), AnswerScan::Result::kUpgraded);
  // UpgradedAt counts relayed bytes: the 404 head plus the 101 head, which is everything relayed
  // except the three bytes after the 101's head. The 7 bytes cut before it are not counted.
  EXPECT_EQ(scan.UpgradedAt(), head.size() + upgrade.size() - 3);
  EXPECT_EQ(scan.Outstanding(), 0u);
}

// The library gets the request line and only the header lines it reads,
// each rebuilt, with the length of the body passed on.
TEST(LibraryHeadTest, KeepsOnlyTheLinesTheLibraryReads) {
  // body is the length the rebuilt head should announce.
  struct Case {
    const char* name;
    std::string head;
    size_t body;
    std::string expected;
  };
  const Case cases[] = {
      {"names cut short are left out",
       "GET /a.js?x HTTP/1.1\r\nHOST:  127.0.0.1:9 \r\nX: 1\r\nHo: 2\r\nContent-Lengt: 3\r\n"
       "Sec-WebSocket-: 4\r\nUpgrad: 5\r\n\r\n",
       0, "GET /a.js?x HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n"},
      {"the handshake's lines",
       "GET /e HTTP/1.1\r\nhost: h\r\norigin: o\r\nupgrade: websocket\r\nconnection: Upgrade\r\n"
       "sec-websocket-key: k\r\nsec-websocket-version: 13\r\nsec-websocket-protocol: p\r\n"
       "sec-websocket-extensions: e\r\nCookie: c\r\n\r\n",
       0,
       "GET /e HTTP/1.1\r\nHost: h\r\nOrigin: o\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: p\r\n"
       "Sec-WebSocket-Extensions: e\r\n\r\n"},
      {"a HEAD goes on as a GET",
       "HEAD / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n", 0,
       "GET / HTTP/1.1\r\nHost: h\r\nAccept-Encoding: gzip\r\n\r\n"},
      {"chunked: the decoded length",
       "POST /api HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: h\r\n\r\n", 12,
       "POST /api HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n"},
      {"a length of none stays",
       "POST /api HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0,
       "POST /api HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
      {"a POST without a length has none", "post /api HTTP/1.1\r\nHost: h\r\n\r\n", 0,
       "post /api HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(LibraryHead(c.head, c.body), c.expected) << c.name;
}

// A request and an answer end the connection by the same rule: "close"
// among the Connection options, or a version other than HTTP/1.1 without
// "keep-alive" among them.
TEST(ConnectionEndTest, RequestsAndAnswersEndTheConnectionByOneRule) {
  struct Case {
    const char* name;
    std::string version;
    std::string lines;
    bool ends;
  };
  // Options count only as whole comma-separated tokens, regardless of case and of spaces or tabs
  // around the comma, taken over every Connection line. So closed and x-close don't count.
  const Case cases[] = {
      {"HTTP/1.1", "HTTP/1.1", "", false},
      {"close", "HTTP/1.1", "Connection: close\r\n", true},
      {"close in a list, cased apart", "HTTP/1.1", "Connection: Keep-Alive ,\tCLOSE\r\n", true},
      {"close on a second line", "HTTP/1.1", "Connection: keep-alive\r\nConnection: close\r\n",
       true},
      {"tokens that merely contain close", "HTTP/1.1", "Connection: closed, x-close\r\n", false},
      {"upgrade", "HTTP/1.1", "Connection: Upgrade\r\n", false},
      {"HTTP/1.0", "HTTP/1.0", "", true},
      {"HTTP/1.0 kept alive", "HTTP/1.0", "Connection: keep-alive\r\n", false},
      {"HTTP/1.0 kept alive in a list", "HTTP/1.0", "Connection: x-other, Keep-Alive\r\n", false},
      {"HTTP/1.0 kept alive and closed", "HTTP/1.0", "Connection: keep-alive, close\r\n", true},
      {"another version", "HTTP/2.0", "", true},
  };
  for (const Case& c : cases) {
    // The request carries a Host line and the answer Content-Length: 0, so each is complete after
    // one Feed or Scan, and EndsConnection can be read at once.
    const std::string request = "GET / " + c.version + "\r\nHost: h\r\n" + c.lines + "\r\n";
    RequestHeadCheck check;
    ASSERT_EQ(check.Feed(request.data(), request.size()), RequestHeadCheck::Result::kComplete)
        << c.name;
    EXPECT_EQ(check.EndsConnection(), c.ends) << "request: " << c.name;
    std::string answer = c.version + " 200 OK\r\n" + c.lines + "Content-Length: 0\r\n\r\n";
    AnswerScan scan;
    scan.Expect(false);
    size_t length = answer.size();
    EXPECT_EQ(scan.Scan(&answer[0], &length), AnswerScan::Result::kSound) << c.name;
    EXPECT_EQ(scan.EndsConnection(), c.ends) << "answer: " << c.name;
  }
}

}  // namespace
