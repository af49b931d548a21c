#include "rtc_base/base64.h"

namespace rtc {
namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0-63 for alphabet characters, 64 for '=', 255 for anything else.
int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return 255;
}

}  // namespace

std::string Base64::Encode(const std::string& data) {
  return Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string Base64::Encode(const unsigned char* data, size_t len) {
  std::string out;
  out.reserve((len + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= len; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  if (i < len) {
    unsigned v = data[i] << 16;
    if (i + 1 < len) v |= data[i + 1] << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::string* result, size_t* data_used) {
  const bool strict = flags == DO_STRICT;
  std::string out;
  out.reserve(len / 4 * 3);
  bool ok = true;
  size_t pos = 0;
  while (pos < len) {
    // Collect one quantum of up to four characters.
    int quad[4];
    size_t count = 0;
    bool padded = false;
    bool fault = false;
    while (count < 4 && pos < len) {
      int v = DecodeChar(static_cast<unsigned char>(data[pos]));
      if (v == 255) {
        if (strict) {
          fault = true;
          break;
        }
        ++pos;  // lax: skip
        continue;
      }
      if (v == 64) {
        padded = true;
        break;
      }
      quad[count++] = v;
      ++pos;
    }
    if (count >= 2) {
      out.push_back(static_cast<char>((quad[0] << 2) | (quad[1] >> 4)));
      if (count >= 3) {
        out.push_back(static_cast<char>(((quad[1] & 15) << 4) | (quad[2] >> 2)));
        if (count == 4) out.push_back(static_cast<char>(((quad[2] & 3) << 6) | quad[3]));
      }
    }
    if (count == 4) continue;
    // A short quantum ends the data: it must be padded up to four characters.
    if (count == 1) ok = false;
    size_t pads = 0;
    while (padded && pos < len && data[pos] == '=' && count + pads < 4) {
      ++pos;
      ++pads;
    }
    if (fault || (count > 0 && count + pads != 4) || (count == 0 && pads > 0)) {
      if (strict) ok = false;
    }
    break;
  }
  if (strict && pos != len) ok = false;
  if (result) result->swap(out);
  if (data_used) *data_used = pos;
  return ok;
}

}  // namespace rtc
