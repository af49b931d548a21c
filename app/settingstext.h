#ifndef APP_SETTINGSTEXT_H_
#define APP_SETTINGSTEXT_H_

#include <json/json.h>

#include <map>
#include <set>
#include <string>

// The settings document's text, written member by member. A save after a
// change of one small member (the record of shown messages, once a second
// while a stream of them is shown) would otherwise walk the whole document
// again, the stored message feed of hundreds of KB included. The text of a
// member nobody can have changed since it was last written is kept and
// used again; the result is byte for byte the whole document's compact text
// (TextForm::kAsciiEscaped).
//
// A member is only kept while every change to it is announced (Changed). A
// member handed out by reference (HandedOut) may change at any time through
// it, so its text is written afresh at every save from then on.
class SettingsText {
 public:
  // The member |key| may be changed now: its kept text is dropped.
  void Changed(const std::string& key);
  // The member |key| is reachable through a reference: never kept again.
  void HandedOut(const std::string& key);
  // The whole document was replaced.
  void Reset();
  // Appends the compact text of |document| to |text|.
  void Append(const Json::Value& document, std::string* text);
  // Whether the text last appended nests no deeper than the JSON reader
  // allows. Found with each member's text and kept beside it, so that a
  // member not written afresh is not read again either.
  bool WithinParseDepth() const { return withinParseDepth_; }

 private:
  struct Kept {
    std::string text;
    bool withinParseDepth = true;
  };
  std::map<std::string, Kept> kept_;
  std::set<std::string> handedOut_;
  bool withinParseDepth_ = true;
};

#endif  // APP_SETTINGSTEXT_H_
