#include "app/secretvaluetext.h"

#include <algorithm>

#include "base/cryptoconstants.h"

namespace settingsfiles {
namespace {

// Characters the JSON writer leaves as they are inside a string.
bool isPlain(char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; }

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
  if (!std::all_of(begin, end, isPlain)) return false;
  // Members in byte order of their names: "scheme" before "value".
  const std::string start = head(scheme->asInt());
  std::string out;
  out.reserve(start.size() + (end - begin) + kTailLength);
  out.append(start).append(begin, end).append(kTail);
  text->swap(out);
  return true;
}

bool directSecretValue(const std::string& content, int scheme, std::string* value) {
  const std::string start = head(scheme);
  if (content.size() < start.size() + kTailLength ||
      content.compare(0, start.size(), start) != 0 ||
      content.compare(content.size() - kTailLength, kTailLength, kTail) != 0) {
    return false;
  }
  const auto begin = content.begin() + start.size();
  const auto end = content.end() - kTailLength;
  if (!std::all_of(begin, end, isPlain)) return false;
  value->assign(begin, end);
  return true;
}

}  // namespace settingsfiles
