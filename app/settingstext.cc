#include "app/settingstext.h"

#include <utility>

#include "base/jsontext.h"
#include "base/safejson.h"

namespace {

constexpr braidnet::json::TextForm kForm = braidnet::json::TextForm::kAsciiEscaped;

// Appends the text of |value|, whose values begin inside |opened| arrays and
// objects, to |out|; whether what it appended is within the reader's depth.
bool appendText(const Json::Value& value, int opened, std::string* out) {
  const size_t start = out->size();
  braidnet::json::appendCompactText(value, kForm, out);
  return braidnet::json::withinParseDepth(out->data() + start, out->data() + out->size(), opened);
}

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
    withinParseDepth_ = appendText(document, 0, text);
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
          within = appendText(value, 1, out) && within;
          return;
        }
        Kept member;
        auto found = kept_.find(key);
        if (found != kept_.end()) {
          member = std::move(found->second);
          kept_.erase(found);
        } else {
          member.withinParseDepth = appendText(value, 1, &member.text);
        }
        out->append(member.text);
        within = within && member.withinParseDepth;
        kept.emplace(std::move(key), std::move(member));
      },
      text);
  kept_.swap(kept);
  withinParseDepth_ = within;
}
