#include "app/secretvaluetext.h"

#include <cstddef>

#include "base/cryptoconstants.h"

namespace settingsfiles {
namespace {

// Whether the JSON writer leaves every character of [begin, end) as it is
// inside a string. The text is hundreds of KB: it is looked at in blocks
// whose bytes are all checked, without a branch per byte, which the
// compiler does many bytes at a time.
bool allPlain(const char* begin, const char* end) {
  constexpr size_t kBlock = 64;
  auto notPlain = [](unsigned char c) {
    return static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) >= 0x5f) |
           static_cast<unsigned char>(c == '"') | static_cast<unsigned char>(c == '\\');
  };
  const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
  size_t left = static_cast<size_t>(end - begin);
  for (; left >= kBlock; p += kBlock, left -= kBlock) {
    unsigned char found = 0;
    for (size_t i = 0; i < kBlock; ++i) found |= notPlain(p[i]);
    if (found) return false;
  }
  unsigned char found = 0;
  for (size_t i = 0; i < left; ++i) found |= notPlain(p[i]);
  return !found;
}

std::string head(int scheme) {
  return std::string("{\"") + braidnet::kSecretSchemeKey + "\":" + std::to_string(scheme) +
         ",\"" + braidnet::kSecretValueKey + "\":\"";
}

constexpr char kTail[] = "\"}\n";
constexpr size_t kTailLength = sizeof(kTail) - 1;

}  // namespace

bool directSecretValueText(const Json::Value& wrapper, std::string* text) {
  if (!wrapper.isObject() || wrapper.size() != 2) return false;
  const Json::Value* scheme = wrapper.find(braidnet::kSecretSchemeKey,
                                           braidnet::kSecretSchemeKey +
                                               sizeof(braidnet::kSecretSchemeKey) - 1);
  const Json::Value* value = wrapper.find(braidnet::kSecretValueKey,
                                          braidnet::kSecretValueKey +
                                              sizeof(braidnet::kSecretValueKey) - 1);
  if (!scheme || !value || !scheme->isInt() || !value->isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  value->getString(&begin, &end);
  if (!allPlain(begin, end)) return false;
  // Members in byte order of their names: "scheme" before "value".
  const std::string start = head(scheme->asInt());
  std::string out;
  out.reserve(start.size() + (end - begin) + kTailLength);
  out.append(start).append(begin, end).append(kTail);
  text->swap(out);
  return true;
}

bool directSecretValue(std::string* content, int scheme) {
  const std::string start = head(scheme);
  if (content->size() < start.size() + kTailLength ||
      content->compare(0, start.size(), start) != 0 ||
      content->compare(content->size() - kTailLength, kTailLength, kTail) != 0 ||
      !allPlain(content->data() + start.size(), content->data() + content->size() - kTailLength)) {
    return false;
  }
  content->resize(content->size() - kTailLength);
  content->erase(0, start.size());
  return true;
}

}  // namespace settingsfiles
