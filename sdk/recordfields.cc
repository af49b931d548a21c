/*
 * Converts the JSON library's values into the fixed fields of result records. Text is cut with
 * Utf8CutLength so that it never ends inside a character. The number readers switch on the value's
 * JSON type and give 0 or false instead of converting out-of-range values. ReadEnum and the
 * bounded visitors build on these readers.
 */
#include "sdk/recordfields.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/safejson.h"
#include "sdk/serverinfo.h"

namespace braidnetsdk {

void CopyUtf8Text(char* dest, size_t size, const std::string& text) {
  // A zero size leaves no room even for the NUL, so nothing is written.
  if (size == 0) return;
  // For size 100, at most 99 bytes are copied, keeping the last byte for the NUL.
  const size_t n = Utf8CutLength(text.data(), text.size(), size - 1);
  memcpy(dest, text.data(), n);
  dest[n] = '\0';
}

void ReadTextMember(const Json::Value& object, const char* key, char* dest, size_t size) {
  CopyUtf8Text(dest, size, braidnet::json::getString(object, key));
}

uint64_t ReadUInt64(const Json::Value& value) {
  switch (value.type()) {
    case Json::uintValue:
      return value.asLargestUInt();
    case Json::intValue: {
      const Json::LargestInt n = value.asLargestInt();
      return n < 0 ? 0 : static_cast<uint64_t>(n);
    }
    case Json::realValue: {
      const double d = value.asDouble();
      // 2^64 is the first value uint64_t cannot hold, so this check keeps the cast defined; NaN
      // and infinity give 0.
      return std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 ? static_cast<uint64_t>(d) : 0;
    }
    case Json::booleanValue:
      return value.asBool() ? 1 : 0;
    default:
      return 0;
  }
}

uint32_t ReadUInt32(const Json::Value& value) {
  const uint64_t wide = ReadUInt64(value);
  return wide <= std::numeric_limits<uint32_t>::max() ? static_cast<uint32_t>(wide) : 0;
}

bool ReadInteger(const Json::Value& value, int64_t* out) {
  switch (value.type()) {
    case Json::intValue:
      *out = value.asLargestInt();
      return true;
    case Json::uintValue: {
      const Json::LargestUInt n = value.asLargestUInt();
      // A value above INT64_MAX, such as 2^63, cannot be held by int64_t, so it is refused rather
      // than cast.
      if (n > static_cast<Json::LargestUInt>(std::numeric_limits<int64_t>::max())) return false;
      *out = static_cast<int64_t>(n);
      return true;
    }
    case Json::realValue: {
      const double d = value.asDouble();
      // The bounds are -2^63 and 2^63. The lower one fits int64_t exactly but the upper one does
      // not, hence >= there. A value such as 3.5 fails as a fraction.
      if (!std::isfinite(d) || d != std::trunc(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
        return false;
      }
      *out = static_cast<int64_t>(d);
      return true;
    }
    default:
      return false;
  }
}

int32_t ReadEnum(const Json::Value& value, int32_t low, int32_t high, int32_t other) {
  int64_t n = 0;
  if (!ReadInteger(value, &n) || n < low || n > high) return other;
  return static_cast<int32_t>(n);
}

void ForEachElement(const Json::Value& list, size_t limit, const std::function<void(const Json::Value&)>& visit) {
  if (!list.isArray() && !list.isObject()) return;
  size_t count = 0;
  // The count is checked before each visit, so a limit of 0 visits nothing.
  for (auto it = list.begin(); it != list.end() && count < limit; ++it, ++count) visit(*it);
}

void ForEachMember(const Json::Value& object, size_t limit,
                   const std::function<void(const std::string& name, const Json::Value& value)>& visit) {
  if (!object.isObject()) return;
  size_t count = 0;
  for (auto it = object.begin(); it != object.end() && count < limit; ++it, ++count) visit(it.name(), *it);
}

int32_t BondingModeCode(const std::string& mode) {
  if (mode == "RD") return 1;
  if (mode == "STR") return 2;
  return 0;
}

}  // namespace braidnetsdk
