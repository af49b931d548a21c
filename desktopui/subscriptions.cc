#include "desktopui/subscriptions.h"

#include "sdk/generalcalls.h"

void unsubscribeAll(braidnetsdk::SdkClient* client, const SubscriptionList& subscriptions) {
  // Every one, whatever its failure flag: a record that already holds a
  // failed first answer (a time-out, say) still names a registration that
  // stays. A request that could not register had no connection, and without
  // one Unsubscribe does nothing.
  for (const braidnetsdk::SdkResult& subscription : subscriptions) {
    braidnetsdk::Unsubscribe(client, subscription.subscriptionId);
  }
}
