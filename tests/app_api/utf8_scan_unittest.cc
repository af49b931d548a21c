#include "app/api/utf8_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Decodes |text| character by character and checks each value: the
// shortest form, no surrogate, nothing above U+10FFFF.
bool DecodesAsUtf8(const std::string& text) {
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    uint32_t value;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xe0) == 0xc0) {
      length = 2;
      value = lead & 0x1f;
    } else if ((lead & 0xf0) == 0xe0) {
      length = 3;
      value = lead & 0x0f;
    } else if ((lead & 0xf8) == 0xf0) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      value = (value << 6) | (next & 0x3f);
    }
    if (value < kSmallest[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

// The text as one piece, and byte by byte: the verdict must not depend on
// where the pieces end.
void ExpectSameVerdict(const std::string& text) {
  const bool expected = DecodesAsUtf8(text);
  Utf8Scan whole = Utf8Scan();
  const bool wholeValid = whole.Feed(text.data(), text.size()) && whole.AtCharacterEnd();
  Utf8Scan bytes = Utf8Scan();
  bool bytesValid = true;
  for (size_t i = 0; i < text.size() && bytesValid; ++i) bytesValid = bytes.Feed(&text[i], 1);
  bytesValid = bytesValid && bytes.AtCharacterEnd();
  if (wholeValid != expected || bytesValid != expected) {
    std::string hex;
    for (unsigned char c : text) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
    ADD_FAILURE() << hex << ": expected " << expected << ", whole " << wholeValid << ", bytes "
                  << bytesValid;
  }
}

// Every text of one to three bytes, and every start of a four-byte one
// with a choice of third and fourth bytes around the continuation range.
TEST(Utf8ScanTest, AgreesWithDecodingOnShortTexts) {
  for (uint32_t n = 0; n < 0x1000000; ++n) {
    const char b[] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
    if (n < 0x100) ExpectSameVerdict(std::string(b + 2, 1));
    if (n < 0x10000) ExpectSameVerdict(std::string(b + 1, 2));
    ExpectSameVerdict(std::string(b, 3));
    if (HasFailure()) return;
  }
  const unsigned char around[] = {0x00, 0x7f, 0x80, 0x8f, 0x90, 0xbf, 0xc0, 0xff};
  for (uint32_t n = 0; n < 0x10000; ++n) {
    for (unsigned char third : around) {
      for (unsigned char fourth : around) {
        const char b[] = {static_cast<char>(n >> 8), static_cast<char>(n), static_cast<char>(third),
                          static_cast<char>(fourth)};
        ExpectSameVerdict(std::string(b, 4));
      }
    }
    if (HasFailure()) return;
  }
}

}  // namespace
