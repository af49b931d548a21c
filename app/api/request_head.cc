#include "app/api/request_head.h"

#include <string.h>

namespace {

// A token character of a header name.
bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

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
      if (!empty && pastRequestLine_ && !pastName_) return malformed_ = true, Result::kMalformed;
      scanned_ = lineStart_ = i + 2;
      if (empty) {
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
