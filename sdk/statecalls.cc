#include "sdk/statecalls.h"

#include "base/safejson.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {

bool ParseStateReply(const std::string& name, const std::string& text, const Json::Value& message,
                     StateResult& result) {
  if (name != "report_current_state") return false;
  result.isError = false;
  const int32_t state = braidnet::json::getInt(braidnet::json::element(message, 1), "state");
  result.state = state >= LOGGED_OUT && state <= OVERLIMIT ? state : UNKNOWN;
  return true;
}

StateResult RequestCurrentState(SdkClient* client, ResultCallback<StateResult> callback, void* userData) {
  return RequestAndFollow<StateResult>(client, "request_current_state", "report_current_state", ParseStateReply,
                                       callback, userData);
}

}  // namespace braidnetsdk
