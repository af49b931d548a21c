#include "base/jsontext.h"

#include <array>
#include <charconv>
#include <cmath>

namespace braidnet {
namespace json {
namespace {

// Bytes a string can't hold as they are, for each form, and the letter of
// those with a two-character escape (\n; 0 for a \u escape).
struct EscapedBytes {
  std::array<bool, 256> utf8{};
  std::array<bool, 256> ascii{};
  std::array<char, 256> letter{};
  EscapedBytes() {
    for (int c = 0; c < 256; ++c) {
      utf8[c] = c < 0x20 || c == '"' || c == '\\';
      ascii[c] = utf8[c] || c >= 0x80;
    }
    const char kLetters[][2] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};
    for (const auto& pair : kLetters) letter[static_cast<unsigned char>(pair[0])] = pair[1];
  }
};

const EscapedBytes& escapedBytes() {
  static const EscapedBytes bytes;
  return bytes;
}

void appendHex(unsigned unit, std::string* out) {
  static const char kDigits[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', kDigits[(unit >> 12) & 15], kDigits[(unit >> 8) & 15],
                          kDigits[(unit >> 4) & 15], kDigits[unit & 15]};
  out->append(escape, sizeof(escape));
}

// The code point of the UTF-8 sequence at |s| as jsoncpp reads it when it
// escapes: the lead byte alone says the length, the bytes after it are taken
// without a check of their top bits, and a sequence cut short, too long for
// its value or naming a surrogate is U+FFFD. |s| is left on its last byte.
unsigned codePointAt(const char*& s, const char* end) {
  constexpr unsigned kReplacement = 0xFFFD;
  const unsigned lead = static_cast<unsigned char>(*s);
  auto next = [&](int i) { return static_cast<unsigned>(static_cast<unsigned char>(s[i])) & 0x3F; };
  if (lead < 0x80) return lead;
  if (lead < 0xE0) {
    if (end - s < 2) return kReplacement;
    const unsigned point = ((lead & 0x1F) << 6) | next(1);
    s += 1;
    return point < 0x80 ? kReplacement : point;
  }
  if (lead < 0xF0) {
    if (end - s < 3) return kReplacement;
    const unsigned point = ((lead & 0x0F) << 12) | (next(1) << 6) | next(2);
    s += 2;
    if (point >= 0xD800 && point <= 0xDFFF) return kReplacement;
    return point < 0x800 ? kReplacement : point;
  }
  if (lead < 0xF8) {
    if (end - s < 4) return kReplacement;
    const unsigned point = ((lead & 0x07) << 18) | (next(1) << 12) | (next(2) << 6) | next(3);
    s += 3;
    return point < 0x10000 ? kReplacement : point;
  }
  return kReplacement;
}

void appendString(const char* begin, const char* end, TextForm form, std::string* out) {
  const EscapedBytes& bytes = escapedBytes();
  const std::array<bool, 256>& escaped =
      form == TextForm::kAsciiEscaped ? bytes.ascii : bytes.utf8;
  out->push_back('"');
  const char* plain = begin;  // the first byte not yet written
  for (const char* c = begin; c != end; ++c) {
    const unsigned char byte = static_cast<unsigned char>(*c);
    if (!escaped[byte]) continue;
    out->append(plain, c);
    if (const char letter = bytes.letter[byte]) {
      const char escape[2] = {'\\', letter};
      out->append(escape, sizeof(escape));
    } else if (byte < 0x80) {
      appendHex(byte, out);
    } else {
      unsigned point = codePointAt(c, end);
      if (point < 0x10000) {
        appendHex(point, out);
      } else {
        point -= 0x10000;
        appendHex(0xD800 + ((point >> 10) & 0x3FF), out);
        appendHex(0xDC00 + (point & 0x3FF), out);
      }
    }
    plain = c + 1;
  }
  out->append(plain, end);
  out->push_back('"');
}

template <typename Integer>
void appendInteger(Integer value, std::string* out) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof(digits), value);
  out->append(digits, end.ptr);
}

// The members of |object| in order, each value written by |appendMember|
// (given the member's name and value) after its name.
template <typename AppendMember>
void appendObject(const Json::Value& object, TextForm form, std::string* out,
                  AppendMember&& appendMember) {
  out->push_back('{');
  bool first = true;
  const Json::Value::const_iterator end = object.end();
  for (auto it = object.begin(); it != end; ++it) {
    if (!first) out->push_back(',');
    first = false;
    const char* nameEnd = nullptr;
    const char* name = it.memberName(&nameEnd);
    appendString(name, nameEnd, form, out);
    out->push_back(':');
    appendMember(name, nameEnd, *it);
  }
  out->push_back('}');
}

void appendValue(const Json::Value& value, TextForm form, std::string* out) {
  switch (value.type()) {
    case Json::nullValue:
      out->append("null");
      break;
    case Json::intValue:
      appendInteger(value.asLargestInt(), out);
      break;
    case Json::uintValue:
      appendInteger(value.asLargestUInt(), out);
      break;
    case Json::realValue: {
      // The library spells an infinity "1e+9999", which its own reader
      // refuses: a non-finite number is written as null, as it writes NaN.
      const double number = value.asDouble();
      out->append(std::isfinite(number) ? Json::valueToString(number) : "null");
      break;
    }
    case Json::stringValue: {
      const char* begin = nullptr;
      const char* end = nullptr;
      if (value.getString(&begin, &end)) appendString(begin, end, form, out);
      break;
    }
    case Json::booleanValue:
      out->append(value.asBool() ? "true" : "false");
      break;
    case Json::arrayValue: {
      // An array may lack elements below its last index: they are null.
      out->push_back('[');
      Json::ArrayIndex next = 0;
      const Json::Value::const_iterator end = value.end();
      for (auto it = value.begin(); it != end; ++it) {
        for (; next < it.index(); ++next) out->append(next > 0 ? ",null" : "null");
        if (next > 0) out->push_back(',');
        appendValue(*it, form, out);
        ++next;
      }
      out->push_back(']');
      break;
    }
    case Json::objectValue:
      appendObject(value, form, out,
                   [form, out](const char*, const char*, const Json::Value& member) {
                     appendValue(member, form, out);
                   });
      break;
  }
}

}  // namespace

void nullNonFiniteNumbers(Json::Value* value) {
  switch (value->type()) {
    case Json::realValue:
      if (!std::isfinite(value->asDouble())) *value = Json::Value();
      break;
    case Json::arrayValue:
    case Json::objectValue:
      for (auto& member : *value) nullNonFiniteNumbers(&member);
      break;
    default:
      break;
  }
}

void appendCompactText(const Json::Value& value, TextForm form, std::string* out) {
  appendValue(value, form, out);
}

void appendCompactObject(const Json::Value& object, TextForm form, const MemberText& appendMember,
                         std::string* out) {
  appendObject(object, form, out,
               [&appendMember, out](const char* name, const char* nameEnd,
                                    const Json::Value& member) {
                 appendMember(name, nameEnd, member, out);
               });
}

std::string escapedTextLine(const Json::Value& value) {
  std::string text;
  appendCompactText(value, TextForm::kAsciiEscaped, &text);
  text.push_back('\n');
  return text;
}

}  // namespace json
}  // namespace braidnet
