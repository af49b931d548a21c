#ifndef APP_API_DIRECT_ANSWER_H_
#define APP_API_DIRECT_ANSWER_H_

#include <cstddef>
#include <string>

#include "app/api/page_files.h"

// The common request, a plain GET of a page file, is
// answered by the connection's request-head reader itself: the head is
// read, the answer sent, and the library never sees the connection. What
// the library would answer differently or check further (other methods,
// HTTP/1.0, "Connection: close", a query, an escaped or unusual path, a
// body, a foreign Host, a file not in the index) is left to
// it to judge, so that both give the same answers; a page file it chooses
// is still sent by the reader (AnswerFromReader, connection_gate.h).

// A request head the reader may answer itself.
struct PlainGet {
  std::string path;
  std::string host;
  bool acceptsGzip = false;
};

// Heads longer than this go to the library, whose header buffer they fit.
constexpr size_t kMaxPlainGetHeadBytes = 2048;

// True when |head| (|length| bytes, a complete head that RequestHeadCheck
// passed) is a plain GET: "GET", a path of letters, digits and "-._~/"
// with no empty or dot-led segment, "HTTP/1.1", one Host, and no header
// that changes the answer or the connection (Connection other than
// "keep-alive", Content-Length, Transfer-Encoding, Upgrade, Expect, more
// than one Accept-Encoding, or a header value the library would not read).
bool ParsePlainGet(const char* head, size_t length, PlainGet* request);

// Prepares the answer to |request| in |answer|: true when the file is in
// the index and opens inside the web root (OpenPageFile), and the Host is
// one the server answers. A file the cache holds goes out from there, a
// larger one from disk (the answer holds its descriptor), both with
// sendfile.
bool PrepareDirectAnswer(const PlainGet& request, PendingBody* answer);

#endif  // APP_API_DIRECT_ANSWER_H_
