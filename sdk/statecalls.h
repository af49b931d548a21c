#ifndef SDK_STATECALLS_H_
#define SDK_STATECALLS_H_

#include <json/json.h>

#include <string>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

struct StateResult : SdkResult {
  int32_t state;  // a State value; 8 for anything the service reports outside 0-7
};

// "report_current_state" fills |state| and completes; other names do not.
bool ParseStateReply(const std::string& name, const std::string& text, const Json::Value& message,
                     StateResult& result);

// Asks for the service state and follows every later report (persistent).
// Without a callback it returns the first report.
StateResult RequestCurrentState(SdkClient* client, ResultCallback<StateResult> callback, void* userData);

}  // namespace braidnetsdk

#endif  // SDK_STATECALLS_H_
