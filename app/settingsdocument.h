#ifndef APP_SETTINGSDOCUMENT_H_
#define APP_SETTINGSDOCUMENT_H_

#include <json/json.h>

#include <string>

// The check a settings document passes before the store takes it from a
// file: a JSON object whose known top-level members have the types their
// accessors write (null counts as missing). Members holding outside data
// (the message feed's ids, data and config, the request body) may be any
// value, as may members the program does not know; their readers read them
// safely. False, with |problem| naming the first wrong member, otherwise.
bool isValidSettingsDocument(const Json::Value& document, std::string* problem);

#endif  // APP_SETTINGSDOCUMENT_H_
