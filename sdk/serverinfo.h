#ifndef SDK_SERVERINFO_H_
#define SDK_SERVERINFO_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace braidnetsdk {

// A bonding server as the service reports it. A plain fixed-size record:
// texts are NUL-terminated UTF-8 cut to their array size less one, and the
// record is copied whole by its users.
struct ServerInfo {
  char country[10] = {};
  char city[20] = {};
  int32_t num = 0;
  bool isPrivate = false;
  bool isPremium = false;
  bool selfHosted = false;
  bool torrent = false;
  bool residentialProxy = false;
  int16_t publicIPCount = 0;
  char publicIP[12][46] = {};
  int16_t dnsIPCount = 0;
  char dnsIP[3][46] = {};
  char dc[20] = {};
  char displayName[257] = {};
};

static_assert(std::is_trivially_copyable<ServerInfo>::value, "ServerInfo is copied byte for byte");

// Longest display text kept in a record or a display buffer, in bytes.
constexpr size_t kMaxDisplayTextBytes = 256;

// The number of bytes of text[0, length) to keep so that at most `limit`
// bytes remain and the cut never falls inside a UTF-8 character: while the
// byte just after the cut is a continuation byte (10xxxxxx), the cut moves
// back to the lead byte of that character, found within the three bytes
// before the cut; when those are all continuation bytes too (broken UTF-8),
// it moves back by four and tests again, stopping at 0.
inline size_t Utf8CutLength(const char* text, size_t length, size_t limit) {
  if (length <= limit) {
    return length;
  }
  auto isContinuation = [text](size_t i) {
    return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
  };
  size_t cut = limit;
  while (cut > 0 && isContinuation(cut)) {
    size_t back = 0;
    for (size_t d = 1; d <= 3 && d <= cut; ++d) {
      if (!isContinuation(cut - d)) {
        back = d;
        break;
      }
    }
    if (back == 0) {
      back = cut < 4 ? cut : 4;
    }
    cut -= back;
  }
  return cut;
}

}  // namespace braidnetsdk

#endif  // SDK_SERVERINFO_H_
