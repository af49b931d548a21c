#ifndef APP_API_CONNECTION_OPTIONS_H_
#define APP_API_CONNECTION_OPTIONS_H_

#include <cstddef>

// Whether a connection goes on after a message, a request or an answer, as
// its version and its Connection header say (RFC 9112, section 9.3):
// "close" among the header's options ends it, and so does a message of
// another version than HTTP/1.1 unless "keep-alive" is among them. The
// options are comma-separated tokens over every Connection line, compared
// without regard to case. The reader applies this one rule to both sides
// of a connection, so that it and the library agree where it ends.
// All-zero is the starting state.
class ConnectionOptions {
 public:
  // Adds the options of one Connection header value (|length| bytes).
  void Add(const char* value, size_t length);
  // True when the connection ends after the message; |http11|: the message
  // is HTTP/1.1.
  bool EndsConnection(bool http11) const { return close_ || (!http11 && !keepAlive_); }

 private:
  bool close_ = false;
  bool keepAlive_ = false;
};

#endif  // APP_API_CONNECTION_OPTIONS_H_
