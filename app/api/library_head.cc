/*
 * Rewrites a request head into the smaller head handed to the library. It keeps the request line,
 * only the headers named in kKeptHeaders with their values trimmed, and adds one Content-Length
 * for the body the caller passes on. An empty string comes back when the head has no line end.
 */
#include "app/api/library_head.h"

#include <string.h>
#include <strings.h>

namespace {

// The header lines the library path reads, in the spelling handed on.
const char* const kKeptHeaders[] = {
    "Host",
    "Origin",
    "Connection",
    "Upgrade",
    "Sec-WebSocket-Key",
    "Sec-WebSocket-Version",
    "Sec-WebSocket-Protocol",
    "Sec-WebSocket-Extensions",
    "Accept-Encoding",
    "HTTP2-Settings",
};

bool NameIs(const char* line, size_t nameLength, const char* name) {
  return strlen(name) == nameLength && strncasecmp(line, name, nameLength) == 0;
}

// The request line of |head| begins with |method| and a space, in any case.
bool MethodIs(const std::string& head, const char* method) {
  const size_t length = strlen(method);
  return head.size() > length && strncasecmp(head.data(), method, length) == 0 &&
         head[length] == ' ';
}

}  // namespace

std::string LibraryHead(const std::string& head, size_t bodyLength) {
  std::string out;
  out.reserve(head.size() + 32);
  size_t line = head.find("\r\n");
  if (line == std::string::npos) return out;
  if (head.compare(0, 5, "HEAD ") == 0) {
    // A HEAD request line is passed on as GET, with the same target and version.
    out = "GET " + head.substr(5, line - 5) + "\r\n";
  } else {
    out.assign(head, 0, line + 2);
  }
  bool framed = false;  // the request gave its body's length or coding
  for (line += 2; line < head.size();) {
    size_t end = head.find("\r\n", line);
    if (end == std::string::npos) end = head.size();
    const size_t colon = head.find(':', line);
    // Lines without a colon, the final empty line among them, are dropped.
    if (colon != std::string::npos && colon < end) {
      const char* name = head.data() + line;
      const size_t name_length = colon - line;
      if (NameIs(name, name_length, "Content-Length") ||
          NameIs(name, name_length, "Transfer-Encoding")) {
        // The request's own framing headers are not copied; the single Content-Length written
        // below takes their place.
        framed = true;
      } else {
        for (const char* kept : kKeptHeaders) {
          if (!NameIs(name, name_length, kept)) continue;
          size_t value = colon + 1, value_end = end;
          while (value < value_end && (head[value] == ' ' || head[value] == '\t')) ++value;
          while (value_end > value && (head[value_end - 1] == ' ' || head[value_end - 1] == '\t')) {
            --value_end;
          }
          // The name goes out in the table's spelling, so "host:  x " becomes "Host: x".
          out += kept;
          out += ": ";
          out.append(head, value, value_end - value);
          out += "\r\n";
          break;
        }
      }
    }
    // On the last line, end equals head.size(), so this steps past the end and stops the loop.
    line = end + 2;
  }
  // A length is stated whenever the request had framing headers, a body is handed on, or the
  // method is POST. A POST with no body therefore gets "Content-Length: 0".
  if (framed || bodyLength > 0 || MethodIs(head, "POST")) {
    out += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
  }
  out += "\r\n";
  return out;
}

bool LibraryLeavesUnanswered(const std::string& head) { return MethodIs(head, "CONNECT"); }
