#ifndef APP_API_UTF8_SCAN_H_
#define APP_API_UTF8_SCAN_H_

#include <cstddef>
#include <cstdint>

// Checks that a text arriving in pieces is UTF-8 (RFC 3629): no overlong
// forms, no surrogates (U+D800 to U+DFFF), nothing above U+10FFFF. A
// character may be split between pieces. A plain struct, so that zeroed
// memory (the library's per-session data) is the start state.
struct Utf8Scan {
  // Takes the next piece; false once the text so far can't begin valid
  // UTF-8. After false the scan is spent.
  bool Feed(const char* data, size_t length);
  // True when the text so far ends with a whole character (or is empty).
  bool AtCharacterEnd() const { return needed == 0; }

  uint8_t needed;  // continuation bytes still to come
  uint8_t low;     // the range of the next continuation byte
  uint8_t high;
};

#endif  // APP_API_UTF8_SCAN_H_
