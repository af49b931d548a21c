/*
 * Holds the calls tied to no single feature: ending a registration, naming the application,
 * sending a raw JSON request and following raw events. The first three act directly on the
 * client's connection and need one to exist. SubscribeEventJson registers a persistent handler
 * through RunCall.
 */
#include "sdk/generalcalls.h"

#include "base/safejson.h"
#include "rtc_base/logging.h"
#include "sdk/translation.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {

void Unsubscribe(SdkClient* client, SubscriptionId id) {
  // A null client or a client without a connection makes this a no-op.
  if (client && client->connection()) client->connection()->RemoveHandler(id);
}

SdkResult SetAppName(SdkClient* client, const char* name) {
  const std::string appName = name ? name : "";
  // This runs before the connection check, so the product name changes even when the call then
  // fails with kSdkError. A null name becomes "".
  SetProductName(appName);
  if (!client || !client->connection()) return SdkErrorResult(kSdkError);
  Json::Value payload(Json::objectValue);
  payload["name"] = appName;
  client->connection()->Send("set_app_name", payload);
  return OkResult();
}

SdkResult SendRequestJson(SdkClient* client, const char* name, const char* payloadJson) {
  if (!client || !client->connection()) return SdkErrorResult(kSdkError);
  if (!name) return SdkErrorResult(kSdkInvalidArgument);
  // Default-constructed, this is JSON null, which is what a null payloadJson sends.
  Json::Value payload;
  if (payloadJson) {
    std::string error;
    if (!braidnet::json::parse(payloadJson, &payload, &error)) {
      RTC_LOG(LS_ERROR) << "Request " << name << " not sent: its payload is not JSON (" << error << ")";
      return SdkErrorResult(kSdkInvalidArgument);
    }
  }
  client->connection()->Send(name, payload);
  return OkResult();
}

EventJsonResult SubscribeEventJson(SdkClient* client, const char* name, EventJsonCallback callback,
                                   void* userData) {
  if (!name) return SdkErrorResult<EventJsonResult>(kSdkInvalidArgument);
  const std::string eventName = name;
  HandlerSpec spec;
  HandlerSpec::AddReplyName(spec, eventName);
  // The parser reads only the text, so the message need not be parsed for this handler.
  spec.wantsRawText = true;
  ReplyParser<EventJsonResult> parser = [eventName](const std::string& messageName, const std::string& text,
                                                    const Json::Value&, EventJsonResult& result) {
    // Returning false leaves the subscription waiting for its own name.
    if (messageName != eventName) return false;
    result.isError = false;
    result.name = messageName;
    result.json = text;
    return true;
  };
  CallbackInvoker<EventJsonResult> invoker;
  // Without a callback the invoker stays empty. Otherwise the callback's return passes straight
  // back, and true keeps the subscription.
  if (callback) {
    invoker = [callback, userData](EventJsonResult& result) { return callback(&result, userData); };
  }
  return RunCall<EventJsonResult>(client, std::move(spec), CallOptions::Persistent(callback != nullptr),
                                  std::move(parser), std::move(invoker));
}

}  // namespace braidnetsdk
