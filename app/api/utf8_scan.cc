#include "app/api/utf8_scan.h"

bool Utf8Scan::Feed(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = static_cast<uint8_t>(data[i]);
    if (needed > 0) {
      if (c < low || c > high) return false;
      --needed;
      low = 0x80;
      high = 0xbf;
      continue;
    }
    if (c < 0x80) continue;
    // The lead byte tells the length, and for a few leads the range of the
    // second byte rules out overlong forms, surrogates and values above
    // U+10FFFF.
    low = 0x80;
    high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      needed = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      needed = 2;
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      needed = 3;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      // A continuation byte without a lead, C0 and C1 (overlong), F5 to FF.
      return false;
    }
  }
  return true;
}
