#ifndef APP_API_REQUEST_HEAD_H_
#define APP_API_REQUEST_HEAD_H_

#include <cstddef>
#include <cstdint>

#include "app/api/connection_options.h"

// A byte-level check of an HTTP/1.1 request head (request line and header
// lines up to the empty line), run on what a connection sends before the
// HTTP library parses it: the library cuts a value at a bare CR, drops
// folded lines silently and keeps only one of two Host lines, so those must
// be refused here.
//
// Refused: a percent-escape in the request target that is not '%' and two
// hex digits, or that is "%00" (the library drops such a request without a
// status), an escaped control character in the path ("%0d", "%7f"), a bare
// CR or LF, a control byte other than HTAB (NUL included),
// a line starting with white space (obs-fold), a header name that is not a
// token directly followed by ':' ("Host :"), an empty line before the
// request line, a head longer than kMaxRequestHeadBytes, a second Host,
// Origin, Upgrade, Content-Length, Sec-WebSocket-Key or
// Sec-WebSocket-Version line, a Content-Length that is not a number, and a
// request with both Content-Length and Transfer-Encoding.
class RequestHeadCheck {
 public:
  static constexpr size_t kMaxRequestHeadBytes = 8192;
  enum class Result { kIncomplete, kComplete, kMalformed };

  // |data| holds everything the connection sent so far (|length| bytes, a
  // prefix of which an earlier call saw). Scans only the new bytes. On
  // kComplete, HeadLength() is the head's size including the empty line.
  Result Feed(const char* data, size_t length);
  size_t HeadLength() const { return headLength_; }

  // Once complete: the request announces a body (a non-zero Content-Length
  // or a Transfer-Encoding), and it asks for a WebSocket ("Upgrade:
  // websocket").
  bool HasBody() const { return hasBody_; }
  bool WantsWebSocket() const { return wantsWebSocket_; }
  // Once complete: the Content-Length (0 when none; kTooLong when it
  // doesn't fit), and the transfer coding: "chunked" alone is understood,
  // anything else (another coding, a list, a second line) is not.
  static constexpr uint64_t kTooLong = UINT64_MAX;
  uint64_t ContentLength() const { return contentLength_; }
  bool Chunked() const { return chunked_ && !otherCoding_; }
  bool UnknownCoding() const { return otherCoding_; }
  // Once complete: the connection ends with this request's answer (its
  // Connection header, or its version, says so; ConnectionOptions).
  bool EndsConnection() const { return connection_.EndsConnection(http11_); }

 private:
  // Judges a complete header line: |valueEnd| is where its CR is.
  bool EndHeaderLine(const char* data, size_t valueEnd);

  size_t scanned_ = 0;
  size_t lineStart_ = 0;
  size_t headLength_ = 0;
  size_t valueStart_ = 0;
  // All-zero is the starting state, so a zeroed session buffer holds a
  // fresh check.
  uint8_t seen_ = 0;     // bits of the single-use headers met so far
  uint8_t current_ = 0;  // the bit of the header line being read, 0: other
  bool pastRequestLine_ = false;
  bool pastName_ = false;
  bool malformed_ = false;
  bool hasBody_ = false;
  bool wantsWebSocket_ = false;
  bool chunked_ = false;
  bool otherCoding_ = false;
  bool http11_ = false;  // the request line ends in " HTTP/1.1"
  uint64_t contentLength_ = 0;
  ConnectionOptions connection_;
};

#endif  // APP_API_REQUEST_HEAD_H_
