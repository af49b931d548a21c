#include "app/settingstext.h"

#include <utility>

#include "base/jsontext.h"

namespace {

constexpr braidnet::json::TextForm kForm = braidnet::json::TextForm::kAsciiEscaped;

}  // namespace

void SettingsText::Changed(const std::string& key) { kept_.erase(key); }

void SettingsText::HandedOut(const std::string& key) {
  kept_.erase(key);
  handedOut_.insert(key);
}

void SettingsText::Reset() {
  kept_.clear();
  handedOut_.clear();
}

// A kept text is taken out of the map before it is used: should the walk
// fail half way, no member is left with a wrong text, only without one.
void SettingsText::Append(const Json::Value& document, std::string* text) {
  if (!document.isObject()) {
    kept_.clear();
    braidnet::json::appendCompactText(document, kForm, text);
    return;
  }
  std::map<std::string, std::string> kept;
  braidnet::json::appendCompactObject(
      document, kForm,
      [this, &kept](const char* name, const char* nameEnd, const Json::Value& value,
                    std::string* out) {
        std::string key(name, nameEnd);
        if (handedOut_.count(key) != 0) {
          braidnet::json::appendCompactText(value, kForm, out);
          return;
        }
        std::string member;
        auto found = kept_.find(key);
        if (found != kept_.end()) {
          member = std::move(found->second);
          kept_.erase(found);
        } else {
          braidnet::json::appendCompactText(value, kForm, &member);
        }
        out->append(member);
        kept.emplace(std::move(key), std::move(member));
      },
      text);
  kept_.swap(kept);
}
