#include "app/secretvaluetext.h"

#include <algorithm>

#include "base/cryptoconstants.h"

namespace settingsfiles {
namespace {

// Whether the JSON writer leaves every character of [begin, end) as it is
// inside a string.
template <typename Iterator>
bool allPlain(Iterator begin, Iterator end) {
  return std::all_of(begin, end, [](char c) {
    return static_cast<unsigned char>(c - 0x20) < 0x5f && c != '"' && c != '\\';
  });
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
      !allPlain(content->begin() + start.size(), content->end() - kTailLength)) {
    return false;
  }
  content->resize(content->size() - kTailLength);
  content->erase(0, start.size());
  return true;
}

}  // namespace settingsfiles
