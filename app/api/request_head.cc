#include "app/api/request_head.h"

#include <string.h>
#include <strings.h>

namespace {

// A token character of a header name.
bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Headers whose meaning depends on there being one: the library keeps one
// of two lines, and another reader may keep the other.
constexpr uint8_t kHost = 1 << 0;
constexpr uint8_t kOrigin = 1 << 1;
constexpr uint8_t kUpgrade = 1 << 2;
constexpr uint8_t kContentLength = 1 << 3;
constexpr uint8_t kWebSocketKey = 1 << 4;
constexpr uint8_t kWebSocketVersion = 1 << 5;
// Allowed more than once (lists), but noted.
constexpr uint8_t kTransferEncoding = 1 << 6;
constexpr uint8_t kConnection = 1 << 7;
constexpr uint8_t kRepeatable = kTransferEncoding | kConnection;

struct NamedHeader {
  const char* name;
  uint8_t bit;
};
constexpr NamedHeader kNamedHeaders[] = {
    {"host", kHost},
    {"origin", kOrigin},
    {"upgrade", kUpgrade},
    {"content-length", kContentLength},
    {"sec-websocket-key", kWebSocketKey},
    {"sec-websocket-version", kWebSocketVersion},
    {"transfer-encoding", kTransferEncoding},
    {"connection", kConnection},
};

uint8_t HeaderBit(const char* name, size_t length) {
  for (const NamedHeader& header : kNamedHeaders) {
    if (strlen(header.name) == length && strncasecmp(header.name, name, length) == 0) {
      return header.bit;
    }
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The request line |line| (|length| bytes) has a target whose percent-escapes
// are each '%' and two hex digits, none of them a NUL ("%00") and, in the
// path (before any '?'), none a control character: the path names a file,
// and a decoded CR or LF would reach the log and whatever reads the name.
bool GoodPercentEscapes(const char* line, size_t length) {
  const char* first = static_cast<const char*>(memchr(line, ' ', length));
  if (!first) return true;
  const char* end = line + length;
  bool inPath = true;
  for (const char* p = first + 1; p < end && *p != ' '; ++p) {
    if (*p == '?') inPath = false;
    if (*p != '%') continue;
    if (end - p < 3) return false;
    const int high = HexValue(p[1]), low = HexValue(p[2]);
    if (high < 0 || low < 0) return false;
    const int decoded = high * 16 + low;
    if (decoded == 0) return false;
    if (inPath && (decoded < 0x20 || decoded == 0x7f)) return false;
    p += 2;
  }
  return true;
}

// |data| from |start| to |end| without white space around it.
void Trim(const char* data, size_t* start, size_t* end) {
  while (*start < *end && (data[*start] == ' ' || data[*start] == '\t')) ++*start;
  while (*end > *start && (data[*end - 1] == ' ' || data[*end - 1] == '\t')) --*end;
}

}  // namespace

bool RequestHeadCheck::EndHeaderLine(const char* data, size_t valueEnd) {
  const uint8_t bit = current_;
  current_ = 0;
  if (!bit) return true;
  size_t start = valueStart_, end = valueEnd;
  Trim(data, &start, &end);
  const char* value = data + start;
  const size_t length = end - start;
  switch (bit) {
    case kContentLength: {
      if (length == 0) return false;
      bool nonZero = false;
      for (size_t i = 0; i < length; ++i) {
        if (value[i] < '0' || value[i] > '9') return false;
        nonZero = nonZero || value[i] != '0';
        const uint64_t digit = static_cast<uint64_t>(value[i] - '0');
        if (contentLength_ != kTooLong) {
          contentLength_ = contentLength_ > (kTooLong - 1 - digit) / 10
                               ? kTooLong
                               : contentLength_ * 10 + digit;
        }
      }
      hasBody_ = hasBody_ || nonZero;
      return true;
    }
    case kTransferEncoding:
      hasBody_ = true;
      if (chunked_ || length != 7 || strncasecmp(value, "chunked", 7) != 0) {
        otherCoding_ = true;
      }
      chunked_ = true;
      return true;
    case kUpgrade:
      wantsWebSocket_ = length == 9 && strncasecmp(value, "websocket", 9) == 0;
      return true;
    case kConnection:
      connection_.Add(value, length);
      return true;
    default:
      return true;
  }
}

RequestHeadCheck::Result RequestHeadCheck::Feed(const char* data, size_t length) {
  if (malformed_) return Result::kMalformed;
  if (headLength_) return Result::kComplete;
  while (scanned_ < length) {
    const size_t i = scanned_;
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == '\r') {
      // Judged together with the byte after it.
      if (i + 1 >= length) break;
      if (data[i + 1] != '\n') return malformed_ = true, Result::kMalformed;
      const bool empty = i == lineStart_;
      if (empty && !pastRequestLine_) return malformed_ = true, Result::kMalformed;
      if (!empty && pastRequestLine_) {
        if (!pastName_ || !EndHeaderLine(data, i)) return malformed_ = true, Result::kMalformed;
      }
      if (!pastRequestLine_) {
        static const char kVersion[] = " HTTP/1.1";
        const size_t version_length = sizeof(kVersion) - 1;
        http11_ = i - lineStart_ >= version_length &&
                  memcmp(data + i - version_length, kVersion, version_length) == 0;
        if (!GoodPercentEscapes(data + lineStart_, i - lineStart_)) {
          return malformed_ = true, Result::kMalformed;
        }
      }
      scanned_ = lineStart_ = i + 2;
      if (empty) {
        // A length and a transfer coding together leave the body's end to
        // whichever reader guesses.
        if ((seen_ & kContentLength) && (seen_ & kTransferEncoding)) {
          return malformed_ = true, Result::kMalformed;
        }
        headLength_ = scanned_;
        return Result::kComplete;
      }
      pastRequestLine_ = true;
      pastName_ = false;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) return malformed_ = true, Result::kMalformed;
    if (pastRequestLine_ && !pastName_) {
      if (c == ':') {
        if (i == lineStart_) return malformed_ = true, Result::kMalformed;
        pastName_ = true;
        current_ = HeaderBit(data + lineStart_, i - lineStart_);
        if (current_ & seen_ & ~kRepeatable) return malformed_ = true, Result::kMalformed;
        seen_ |= current_;
        valueStart_ = i + 1;
      } else if (!IsTokenChar(c)) {
        // White space first on a line is a folded line; anywhere else in
        // the name it is "Host :" or worse.
        return malformed_ = true, Result::kMalformed;
      }
    }
    ++scanned_;
  }
  if (length >= kMaxRequestHeadBytes) return malformed_ = true, Result::kMalformed;
  return Result::kIncomplete;
}
