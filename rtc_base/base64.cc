#include "rtc_base/base64.h"

#include <cstdint>
#include <cstring>

namespace rtc {
namespace {

const char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kPad = 64;
constexpr uint8_t kBad = 255;

// 0-63 for alphabet characters, 64 for '=', 255 for anything else.
struct DecodeTable {
  uint8_t value[256];
  constexpr DecodeTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = kBad;
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = i;
    value[static_cast<unsigned char>('=')] = kPad;
  }
};
constexpr DecodeTable kDecode;

int DecodeChar(unsigned char c) { return kDecode.value[c]; }

// The two characters of every 12 bits: a save encodes hundreds of KB, and a
// lookup a pair halves the work of one a character.
struct PairTable {
  char pair[4096][2];
  constexpr PairTable() : pair() {
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr PairTable kPairs;

}  // namespace

std::string Base64::Encode(const std::string& data) {
  return Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

std::string Base64::Encode(const unsigned char* data, size_t len) {
  std::string out((len + 2) / 3 * 4, '\0');
  char* o = &out[0];
  size_t i = 0;
  for (; i + 3 <= len; i += 3, o += 4) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    memcpy(o, kPairs.pair[v >> 12], 2);
    memcpy(o + 2, kPairs.pair[v & 4095], 2);
  }
  if (i < len) {
    unsigned v = data[i] << 16;
    if (i + 1 < len) v |= data[i + 1] << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = i + 1 < len ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

bool Base64::DecodeFromArray(const char* data, size_t len, DecodeFlags flags,
                             std::string* result, size_t* data_used) {
  const bool strict = flags == DO_STRICT;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
  // Every three bytes out take four characters in, and a last short quantum
  // gives at most two.
  std::string out(len / 4 * 3 + 3, '\0');
  char* o = &out[0];
  size_t pos = 0;
  // Whole quanta of alphabet characters, the bulk of any input.
  while (pos + 4 <= len) {
    const unsigned a = kDecode.value[in[pos]], b = kDecode.value[in[pos + 1]],
                   c = kDecode.value[in[pos + 2]], d = kDecode.value[in[pos + 3]];
    if ((a | b | c | d) >= kPad) break;
    const unsigned v = (a << 18) | (b << 12) | (c << 6) | d;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
    o += 3;
    pos += 4;
  }
  bool ok = true;
  while (pos < len) {
    // Collect one quantum of up to four characters.
    int quad[4];
    size_t count = 0;
    bool padded = false;
    bool fault = false;
    while (count < 4 && pos < len) {
      int v = DecodeChar(in[pos]);
      if (v == kBad) {
        if (strict) {
          fault = true;
          break;
        }
        ++pos;  // lax: skip
        continue;
      }
      if (v == kPad) {
        padded = true;
        break;
      }
      quad[count++] = v;
      ++pos;
    }
    if (count >= 2) {
      *o++ = static_cast<char>((quad[0] << 2) | (quad[1] >> 4));
      if (count >= 3) {
        *o++ = static_cast<char>(((quad[1] & 15) << 4) | (quad[2] >> 2));
        if (count == 4) *o++ = static_cast<char>(((quad[2] & 3) << 6) | quad[3]);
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
  out.resize(o - out.data());
  if (result) result->swap(out);
  if (data_used) *data_used = pos;
  return ok;
}

}  // namespace rtc
