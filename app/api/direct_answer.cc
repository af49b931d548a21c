/*
 * Decides whether the connection's reader can answer a request head without the library, and
 * builds that answer's head. ParsePlainGet must pass first. Its PlainGet then feeds
 * PrepareDirectAnswer, which repeats the library's Host check, index lookup and file opening, then
 * fills a PendingBody whose head copies the library's spelling. Any false return leaves the
 * request to the library.
 */
#include "app/api/direct_answer.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <memory>

#include "app/api/http_files.h"
#include "app/api/request_checks.h"
#include "app/api/request_headers.h"

namespace {

bool IsPathChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// A path the library takes as it is: no escapes, query or fragment, and no
// segment it would fold ("//", "/./", "/../") or that names a hidden file.
bool IsPlainPath(const char* path, size_t length) {
  // The path must start with a slash. The per-slash test below also rejects "//", "/./", "/../"
  // and any dot-led segment such as "/.git", since each begins with "//" or "/.".
  if (length == 0 || path[0] != '/') return false;
  for (size_t i = 0; i < length; ++i) {
    if (!IsPathChar(path[i])) return false;
    if (path[i] == '/' && i + 1 < length && (path[i + 1] == '/' || path[i + 1] == '.')) {
      return false;
    }
  }
  // The library refuses "/RPC2" with 403, so that path must reach the library to get the same
  // answer.
  return !(length == 5 && memcmp(path, "/RPC2", 5) == 0);
}

bool NameIs(const char* name, size_t length, const char* expected) {
  // Comparing lengths first keeps a prefix from matching, so "host" never equals "hostname".
  return strlen(expected) == length && strncasecmp(name, expected, length) == 0;
}

}  // namespace

bool ParsePlainGet(const char* head, size_t length, PlainGet* request) {
  static const char kMethod[] = "GET ";
  static const char kVersion[] = " HTTP/1.1";
  const size_t method_length = sizeof(kMethod) - 1, version_length = sizeof(kVersion) - 1;
  if (length > kMaxPlainGetHeadBytes || length < 4 || memcmp(head, kMethod, method_length) != 0) {
    return false;
  }
  const char* end = head + length;
  const char* line_end = static_cast<const char*>(memmem(head, length, "\r\n", 2));
  // The request line must hold at least "GET " and " HTTP/1.1" (13 bytes) and end with the
  // version. For example, in "GET /a HTTP/1.1" line_end is 15 bytes in, which leaves a path of 15
  // - 9 - 4 = 2 bytes.
  if (!line_end || static_cast<size_t>(line_end - head) < method_length + version_length ||
      memcmp(line_end - version_length, kVersion, version_length) != 0) {
    return false;
  }
  const char* path = head + method_length;
  const size_t path_length = static_cast<size_t>(line_end - version_length - path);
  if (!IsPlainPath(path, path_length)) return false;
  request->path.assign(path, path_length);
  request->host.clear();
  request->acceptsGzip = false;
  bool host = false, encodings = false;
  for (const char* line = line_end + 2; line < end;) {
    const char* next = static_cast<const char*>(memmem(line, static_cast<size_t>(end - line), "\r\n", 2));
    if (!next) return false;
    if (next == line) break;  // the empty line ending the head
    const char* colon = static_cast<const char*>(memchr(line, ':', static_cast<size_t>(next - line)));
    if (!colon) return false;
    const size_t name_length = static_cast<size_t>(colon - line);
    const char* value = colon + 1;
    while (value < next && (*value == ' ' || *value == '\t')) ++value;
    const size_t value_length = static_cast<size_t>(next - value);
    // Trailing white space, or a value the library would not copy, is the
    // library's to judge.
    if (value_length > 0 && (next[-1] == ' ' || next[-1] == '\t')) return false;
    if (NameIs(line, name_length, "host")) {
      // A second Host line, an empty one, or one longer than the library keeps leaves the answer
      // to the library.
      if (host || value_length == 0 || value_length > static_cast<size_t>(kMaxHeaderBytes)) {
        return false;
      }
      host = true;
      request->host.assign(value, value_length);
    } else if (NameIs(line, name_length, "accept-encoding")) {
      if (encodings || value_length > static_cast<size_t>(kMaxHeaderBytes)) return false;
      encodings = true;
      // This is the same plain substring test the library path uses, so both choose the gzip file
      // alike.
      request->acceptsGzip = memmem(value, value_length, "gzip", 4) != nullptr;
    } else if (NameIs(line, name_length, "connection")) {
      // Only the exact value "keep-alive", in any case, passes. A list or "close" changes how the
      // connection ends.
      if (!NameIs(value, value_length, "keep-alive")) return false;
    } else if (NameIs(line, name_length, "content-length") ||
               NameIs(line, name_length, "transfer-encoding") ||
               NameIs(line, name_length, "upgrade") || NameIs(line, name_length, "expect")) {
      return false;
    }
    line = next + 2;
  }
  // A head with no Host line goes to the library, which refuses it.
  return host;
}

bool PrepareDirectAnswer(const PlainGet& request, PendingBody* answer) {
  if (HttpApiProtection() && !IsLocalHost(request.host)) return false;
  const WebRootSnapshot web_root = CurrentWebRoot();
  IndexedFile indexed;
  if (!FindIndexedFile(web_root, request.path, request.acceptsGzip, &indexed)) return false;
  // Anything but a file to send is the library's to refuse.
  PageFileCache::Lookup lookup;
  if (OpenPageFile(web_root, indexed.file, &lookup) != PageFileOpen::kOpened) return false;
  // The library's own status line and header names, so that both give the
  // same bytes.
  const int length = snprintf(reinterpret_cast<char*>(answer->head), sizeof(answer->head),
                              "HTTP/1.1 200 OK\r\ncontent-type: %s\r\ncontent-length: %zu\r\n%s\r\n",
                              indexed.type, lookup.contents->size(),
                              PageFileHeaders(request.path, indexed.compressed));
  // snprintf returns the length it wanted, so a result at or above the buffer's size means the
  // head was cut short.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(answer->head)) return false;
  answer->headLength = static_cast<size_t>(length);
  // The counters start at zero so the reader sends the head and then the body from their starts.
  answer->headSent = 0;
  answer->sent = 0;
  answer->contents = lookup.contents;
  return true;
}
