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

struct ServiceConnectionResult : SdkResult {
  bool connected;  // the connection to the service has just opened (or dropped)
};

// The client's own connection event fills |connected| and completes.
bool ParseServiceConnection(const std::string& name, const std::string& text, const Json::Value& message,
                            ServiceConnectionResult& result);

// Follows the client's connection to the service: the callback runs each
// time it opens or drops (persistent while the callback returns true; no
// request is sent and there is no time-out). A callback is required (3843).
// What the service reported before a drop is not known to hold afterwards,
// and a service that comes back is not asked anything by this call.
ServiceConnectionResult SubscribeServiceConnection(SdkClient* client, ResultCallback<ServiceConnectionResult> callback,
                                                   void* userData);

}  // namespace braidnetsdk

#endif  // SDK_STATECALLS_H_
