#include "app/settingstext.h"

#include <utility>

#include "base/jsontext.h"
#include "base/safejson.h"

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
// Members' values begin inside the document's object.
void SettingsText::Append(const Json::Value& document, std::string* text) {
  withinParseDepth_ = false;  // until the whole text is known
  if (!document.isObject()) {
    kept_.clear();
    const size_t start = text->size();
    braidnet::json::appendCompactText(document, kForm, text);
    withinParseDepth_ =
        braidnet::json::withinParseDepth(text->data() + start, text->data() + text->size(), 0);
    return;
  }
  std::map<std::string, Kept> kept;
  bool within = true;
  braidnet::json::appendCompactObject(
      document, kForm,
      [this, &kept, &within](const char* name, const char* nameEnd, const Json::Value& value,
                             std::string* out) {
        std::string key(name, nameEnd);
        if (handedOut_.count(key) != 0) {
          const size_t start = out->size();
          braidnet::json::appendCompactText(value, kForm, out);
          within = within && braidnet::json::withinParseDepth(out->data() + start,
                                                              out->data() + out->size(), 1);
          return;
        }
        Kept member;
        auto found = kept_.find(key);
        if (found != kept_.end()) {
          member = std::move(found->second);
          kept_.erase(found);
        } else {
          braidnet::json::appendCompactText(value, kForm, &member.text);
          member.withinParseDepth = braidnet::json::withinParseDepth(
              member.text.data(), member.text.data() + member.text.size(), 1);
        }
        out->append(member.text);
        within = within && member.withinParseDepth;
        kept.emplace(std::move(key), std::move(member));
      },
      text);
  kept_.swap(kept);
  withinParseDepth_ = within;
}
