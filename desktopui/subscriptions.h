#ifndef DESKTOPUI_SUBSCRIPTIONS_H_
#define DESKTOPUI_SUBSCRIPTIONS_H_

#include <vector>

#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

// The result records of a component's subscribing requests.
using SubscriptionList = std::vector<braidnetsdk::SdkResult>;

// Ends, in order, each of the subscriptions. It waits for
// a callback of theirs that is running: never call it holding a mutex those
// callbacks take.
void unsubscribeAll(braidnetsdk::SdkClient* client, const SubscriptionList& subscriptions);

#endif  // DESKTOPUI_SUBSCRIPTIONS_H_
