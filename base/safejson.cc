/*
 * Wraps a JsonCpp reader for parsing and gives typed accessors that do not throw on a wrong type:
 * each returns zero, false, an empty string or a shared null value instead. withinParseDepth scans
 * raw text to refuse nesting deeper than kMaxDepth before parse is tried on it, and write
 * serializes with appendCompactText.
 */
#include "base/safejson.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "base/jsontext.h"

namespace braidnet {
namespace json {
namespace {

const Json::Value& NullValue() {
  // Allocated once and never freed, so references returned by member and element stay valid until
  // the process ends.
  static const Json::Value* null_value = new Json::Value();
  return *null_value;
}

// Deeper input is refused before the reader would throw on it.
constexpr int kMaxDepth = 512;

// A reader costs more to make than a short message costs to read: each
// thread keeps one (one that threw is replaced).
std::unique_ptr<Json::CharReader>& ThreadReader() {
  thread_local std::unique_ptr<Json::CharReader> reader;
  if (!reader) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kMaxDepth;
    reader.reset(builder.newCharReader());
  }
  return reader;
}

}  // namespace

bool parse(const std::string& text, Json::Value* out, std::string* error) {
  std::unique_ptr<Json::CharReader>& reader = ThreadReader();
  // Parsed into a local so that *out receives either the whole value or, on failure, null.
  Json::Value value;
  std::string errs;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &value, &errs);
  } catch (const std::exception& e) {
    errs = e.what();
    ok = false;
    reader.reset();
  }
  if (!ok) {
    if (error) *error = errs.empty() ? "invalid JSON" : errs;
    *out = Json::Value();
    return false;
  }
  *out = std::move(value);
  return true;
}

bool parseObject(const std::string& text, Json::Value* out, std::string* error) {
  if (!parse(text, out, error)) return false;
  if (out->isObject()) return true;
  if (error) *error = "not a JSON object";
  *out = Json::Value();
  return false;
}

// A value's depth is the number of arrays and objects open where it begins,
// plus one; a member's name counts as deep as its value.
bool withinParseDepth(const std::string& text) {
  return withinParseDepth(text.data(), text.data() + text.size(), 0);
}

bool withinParseDepth(const char* begin, const char* end, int opened) {
  // |opened| counts containers already open around the text, so a fragment is checked at its real
  // depth.
  int open = opened;
  const std::string_view text(begin, static_cast<size_t>(end - begin));
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '[':
      case '{':
        // With kMaxDepth 512, the 513th '[' or '{' still open fails here.
        if (++open > kMaxDepth) return false;
        break;
      case ']':
      case '}':
        --open;
        break;
      case ',':
      case ':':
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"': {
        // A string inside 512 open containers sits at depth 513, so it fails as a nested container
        // would.
        if (open + 1 > kMaxDepth) return false;
        // To its closing quote: the first '"' after an even run of
        // backslashes (a backslash escapes the character after it). Texts
        // are most of a document: they are skipped a quote at a time.
        const size_t opening = i;
        for (;;) {
          const void* quote = memchr(text.data() + i + 1, '"', size - i - 1);
          if (!quote) return true;  // unclosed: nothing deeper follows
          i = static_cast<size_t>(static_cast<const char*>(quote) - text.data());
          size_t backslashes = 0;
          while (i - backslashes - 1 > opening && text[i - backslashes - 1] == '\\') ++backslashes;
          if (backslashes % 2 == 0) break;
        }
        break;
      }
      default:  // a number, true, false or null
        if (open + 1 > kMaxDepth) return false;
        break;
    }
  }
  return true;
}

int64_t asInt64(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
      return v.asLargestInt();
    case Json::uintValue:
      return static_cast<int64_t>(v.asLargestUInt());
    case Json::realValue: {
      const double d = v.asDouble();
      // The bounds are -2^63 and 2^63 as doubles; NaN, infinity and values outside them give 0,
      // since such a cast is undefined behaviour in C++.
      if (std::isfinite(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<int64_t>(d);
      }
      return 0;
    }
    case Json::booleanValue:
      return v.asBool() ? 1 : 0;
    default:
      return 0;
  }
}

uint64_t asUInt64(const Json::Value& v) {
  if (v.type() == Json::uintValue) return v.asLargestUInt();
  if (v.type() == Json::realValue) {
    const double d = v.asDouble();
    // A negative or too large real falls back to asInt64: -1.0 gives 2^64-1, and 1e30 gives 0.
    if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0) return static_cast<uint64_t>(d);
    return static_cast<uint64_t>(asInt64(v));
  }
  return static_cast<uint64_t>(asInt64(v));
}

int32_t asInt(const Json::Value& v) {
  if (v.type() == Json::realValue) {
    const double d = v.asDouble();
    // The bounds lie one past each end, so -2147483648.9 truncates into range while 2147483648.0
    // gives 0.
    if (std::isfinite(d) && d > -2147483649.0 && d < 2147483648.0) return static_cast<int32_t>(d);
    return 0;
  }
  // Integers keep their low 32 bits: 4294967297 gives 1, and -1 stays -1.
  return static_cast<int32_t>(static_cast<uint32_t>(asUInt64(v)));
}

uint32_t asUInt(const Json::Value& v) {
  if (v.type() == Json::realValue) {
    const double d = v.asDouble();
    // Reals above -1 and below 2^32 truncate; the rest go through asInt, so -5.0 gives 4294967291.
    if (std::isfinite(d) && d > -1.0 && d < 4294967296.0) return static_cast<uint32_t>(d);
    return static_cast<uint32_t>(asInt(v));
  }
  return static_cast<uint32_t>(asUInt64(v));
}

double asDouble(const Json::Value& v) {
  switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return v.asDouble();
    case Json::booleanValue:
      return v.asBool() ? 1.0 : 0.0;
    default:
      return 0.0;
  }
}

bool asBool(const Json::Value& v) {
  switch (v.type()) {
    case Json::booleanValue:
      return v.asBool();
    case Json::intValue:
    case Json::uintValue:
      return asUInt64(v) != 0;
    case Json::realValue:
      return v.asDouble() != 0.0;
    default:
      return false;
  }
}

std::string asString(const Json::Value& v) {
  switch (v.type()) {
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      // Built from the begin and end pointers, so a string with an embedded NUL keeps all its
      // bytes.
      if (v.getString(&begin, &end)) return std::string(begin, end);
      return std::string();
    }
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
      try {
        return v.asString();
      } catch (const std::exception&) {
        return std::string();
      }
    default:
      return std::string();
  }
}

const Json::Value& member(const Json::Value& v, const char* key) {
  // Non-objects and missing keys both give the shared null, so chained lookups such as
  // member(member(v, "a"), "b") need no checks in between.
  if (!v.isObject()) return NullValue();
  const Json::Value* found = v.find(key, key + strlen(key));
  return found ? *found : NullValue();
}

bool hasMember(const Json::Value& v, const char* key) {
  return v.isObject() && v.find(key, key + strlen(key)) != nullptr;
}

const Json::Value& element(const Json::Value& v, Json::ArrayIndex index) {
  // A non-array or an index at or past the end gives the shared null.
  if (!v.isArray() || index >= v.size()) return NullValue();
  return v[index];
}

Json::ArrayIndex arraySize(const Json::Value& v) { return v.isArray() ? v.size() : 0; }

std::string write(const Json::Value& v) {
  std::string text;
  appendCompactText(v, TextForm::kUtf8, &text);
  return text;
}

}  // namespace json
}  // namespace braidnet
