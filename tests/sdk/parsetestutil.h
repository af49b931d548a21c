#ifndef TESTS_SDK_PARSETESTUTIL_H_
#define TESTS_SDK_PARSETESTUTIL_H_

#include <json/json.h>

#include <string>

#include "sdk/handlerrecord.h"

namespace sdktest {

// A payload nested deeper than any reader accepts.
inline std::string DeeplyNested() { return std::string(5000, '[') + std::string(5000, ']'); }

// Runs |parser| the way the dispatcher does: the message [name, payload]
// parsed from text (null when it doesn't parse), into |result|. Returns
// whether the parser completed the call.
template <typename R, typename Parser>
bool ParseInto(Parser parser, const std::string& name, const std::string& payloadText, R& result) {
  const std::string text = "[\"" + name + "\"," + payloadText + "]";
  Json::Value message;
  braidnetsdk::ParseMessageJson(text, &message);
  return parser(name, text, message, result);
}

}  // namespace sdktest

#endif  // TESTS_SDK_PARSETESTUTIL_H_
