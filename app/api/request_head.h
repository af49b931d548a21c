#ifndef APP_API_REQUEST_HEAD_H_
#define APP_API_REQUEST_HEAD_H_

#include <cstddef>

// A byte-level check of an HTTP/1.1 request head (request line and header
// lines up to the empty line), run on what a connection sends before the
// HTTP library parses it: the library cuts a value at a bare CR and drops
// folded lines silently, so those must be refused here.
//
// Refused: a bare CR or LF, a control byte other than HTAB (NUL included),
// a line starting with white space (obs-fold), a header name that is not a
// token directly followed by ':' ("Host :"), an empty line before the
// request line, and a head longer than kMaxRequestHeadBytes.
class RequestHeadCheck {
 public:
  static constexpr size_t kMaxRequestHeadBytes = 8192;
  enum class Result { kIncomplete, kComplete, kMalformed };

  // |data| holds everything the connection sent so far (|length| bytes, a
  // prefix of which an earlier call saw). Scans only the new bytes. On
  // kComplete, HeadLength() is the head's size including the empty line.
  Result Feed(const char* data, size_t length);
  size_t HeadLength() const { return headLength_; }

 private:
  size_t scanned_ = 0;
  size_t lineStart_ = 0;
  size_t headLength_ = 0;
  // All-zero is the starting state, so a zeroed session buffer holds a
  // fresh check.
  bool pastRequestLine_ = false;
  bool pastName_ = false;
  bool malformed_ = false;
};

#endif  // APP_API_REQUEST_HEAD_H_
