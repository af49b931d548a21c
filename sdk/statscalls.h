#ifndef SDK_STATSCALLS_H_
#define SDK_STATSCALLS_H_

#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

// Switches the service's periodic statistics on or off and tells the
// client's statistics thread to renew it while on. Only the low bytes of
// |enable| and |periodCount| count; at most five periods are sent, and only
// when enabling. No reply is awaited.
SdkResult StatSubscribe(SdkClient* client, int enable, int periodCount, const int* periods);

}  // namespace braidnetsdk

#endif  // SDK_STATSCALLS_H_
