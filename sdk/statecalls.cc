/*
 * Typed calls for the service's overall state and for the client's own connection to the service.
 * RequestCurrentState sends a request and then follows each report through ParseStateReply.
 * SubscribeServiceConnection sends nothing and only listens for the client's connection event,
 * which it hands to ParseServiceConnection. Both parsers ignore every other event name by
 * returning false, so the call keeps waiting.
 */
#include "sdk/statecalls.h"

#include <utility>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {

bool ParseStateReply(const std::string& name, const std::string& text, const Json::Value& message,
                     StateResult& result) {
  if (name != "report_current_state") return false;
  result.isError = false;
  // Only a state the service really reported is shown as one: a number
  // outside the table, a text, a missing member or broken JSON is UNKNOWN.
  result.state = ReadEnum(braidnet::json::member(braidnet::json::element(message, 1), "state"), LOGGED_OUT,
                          OVERLIMIT, UNKNOWN);
  return true;
}

StateResult RequestCurrentState(SdkClient* client, ResultCallback<StateResult> callback, void* userData) {
  return RequestAndFollow<StateResult>(client, "request_current_state", "report_current_state", ParseStateReply,
                                       callback, userData);
}

bool ParseServiceConnection(const std::string& name, const std::string&, const Json::Value& message,
                            ServiceConnectionResult& result) {
  if (name != WebsocketImpl::kConnectionEvent) return false;
  result.isError = false;
  result.connected = braidnet::json::getBool(braidnet::json::element(message, 1), "connected");
  return true;
}

ServiceConnectionResult SubscribeServiceConnection(SdkClient* client, ResultCallback<ServiceConnectionResult> callback,
                                                   void* userData) {
  // Repeated events would have nowhere to go without a callback, so the call fails with
  // kCallbackRequired before any handler is registered.
  if (!callback) return SdkErrorResult<ServiceConnectionResult>(kCallbackRequired);
  HandlerSpec spec;
  HandlerSpec::AddReplyName(spec, WebsocketImpl::kConnectionEvent);
  // The spec names a reply but no request, so nothing is sent; Persistent(true) keeps the handler
  // after each event.
  return RunCall<ServiceConnectionResult>(client, std::move(spec), CallOptions::Persistent(true),
                                          ParseServiceConnection, MakeInvoker(callback, userData));
}

}  // namespace braidnetsdk
