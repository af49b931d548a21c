#ifndef SDK_GENERALCALLS_H_
#define SDK_GENERALCALLS_H_

#include <string>

#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

// A raw event: the message name and its whole text as received.
struct EventJsonResult : SdkResult {
  std::string name;
  std::string json;
};

// Runs on the connection thread with the record (valid during the call);
// true keeps the subscription.
using EventJsonCallback = bool (*)(EventJsonResult* result, void* userData);

// Ends a registration. Unknown ids are ignored. Safe from a callback, its
// own registration included; from other threads it waits for a callback
// that is running, so never call it holding a mutex your callbacks take.
void Unsubscribe(SdkClient* client, SubscriptionId id);

// Sets the product name used by translations and tells the service the
// application's name (no reply awaited).
SdkResult SetAppName(SdkClient* client, const char* name);

// Queues [name, payload, "braidnet_sdk"] without awaiting a reply; a null
// payload text sends null. Text that is not JSON gives 3842.
SdkResult SendRequestJson(SdkClient* client, const char* name, const char* payloadJson);

// Follows every message called |name| as raw text (persistent; sends
// nothing). Without a callback it blocks until the first such message. A
// null name gives 3842.
EventJsonResult SubscribeEventJson(SdkClient* client, const char* name, EventJsonCallback callback,
                                   void* userData);

}  // namespace braidnetsdk

#endif  // SDK_GENERALCALLS_H_
