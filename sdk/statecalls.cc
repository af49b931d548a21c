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
  HandlerSpec spec;
  HandlerSpec::AddRequest(spec, "request_current_state");
  HandlerSpec::AddEventFilter(spec, "report_current_state");
  return RunCall<StateResult>(client, std::move(spec), CallOptions::Persistent(callback != nullptr),
                              ParseStateReply, MakeInvoker(callback, userData));
}

}  // namespace braidnetsdk
