#ifndef APP_SECRETVALUETEXT_H_
#define APP_SECRETVALUETEXT_H_

#include <json/json.h>

#include <string>

// The settings file's text is one secret value whose "value" string holds
// nearly all of its bytes. These write and read that form directly, without
// the JSON writer and reader, when the string needs no escaping; the text is
// the same as the compact JSON text of the wrapper.
namespace settingsfiles {

// The compact JSON text of |wrapper|, ending in a line feed, when it is an
// object of exactly an integer "scheme" and a string "value" of printable
// ASCII characters other than '"' and '\'. False (|text| untouched) for any
// other value.
bool directSecretValueText(const Json::Value& wrapper, std::string* text);

// When |content| is exactly such a text with the scheme |scheme|, turns it
// into its "value" string in place and returns true; false (|content|
// untouched) otherwise.
bool directSecretValue(std::string* content, int scheme);

}  // namespace settingsfiles

#endif  // APP_SECRETVALUETEXT_H_
