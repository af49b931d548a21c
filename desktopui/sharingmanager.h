#ifndef DESKTOPUI_SHARINGMANAGER_H_
#define DESKTOPUI_SHARINGMANAGER_H_

#include <memory>
#include <mutex>
#include <string>

#include "desktopui/showinwindow.h"
#include "desktopui/subscriptions.h"
#include "sdk/sharingcalls.h"

namespace braidnetsdk {
class SdkClient;
struct JsonTextResult;
}  // namespace braidnetsdk

// The notification ids of network sharing.
extern const char kNewPeerNotificationId[];      // used alone
extern const char kPairRequestNotificationId[];  // followed by the peer's uuid
extern const char kPairResultNotificationId[];   // followed by the peer's uuid; only closed

// Turns the service's network-sharing events into notifications: a notice
// when new peers are available, and a peer's pair request with Accept and
// Decline, answered to the service. Clicking a notice opens the matching
// page through the show-in-window callback. Three switches of the service's
// vendor settings turn the notices on; all start off.
//
// The service callbacks run on the client's connection thread; they only
// check and log there and hand the notices to the GLib default main context
// (the GTK main thread), where button presses and clicks also run, so that
// a slow notification server never holds up the service's replies. Clicks
// and queued work hold the manager's state weakly: after the manager is
// gone they do nothing.
class SharingManager {
 public:
  explicit SharingManager(std::shared_ptr<braidnetsdk::SdkClient> client);
  ~SharingManager();
  SharingManager(const SharingManager&) = delete;
  SharingManager& operator=(const SharingManager&) = delete;

  // Set once, right after construction.
  void SetShowInWindowCallback(ShowInWindowCallback callback);

  // Closes the peer's pair request notice and, with |both|, its pair result
  // notice.
  static void ClosePeerNotifications(const std::string& uuid, bool both);

  // The buttons of a pair request: answer the service when the client is
  // still there. The answer's callback gets the requested uuid.
  static void AcceptPairRequest(const std::weak_ptr<braidnetsdk::SdkClient>& client,
                                const braidnetsdk::PairRequestResult& request);
  static void DeclinePairRequest(const std::weak_ptr<braidnetsdk::SdkClient>& client,
                                 const braidnetsdk::PairRequestResult& request);

  // The service callbacks; user data is the manager's state.
  static bool OnNewPeerAvailable(void* userData, braidnetsdk::PairRequestResult result);
  static bool OnPairRequest(void* userData, braidnetsdk::PairRequestResult result);
  static bool OnPeerStatusChanged(void* userData, braidnetsdk::PeerStatusResult result);
  static bool OnVendorLocalSettings(void* userData, braidnetsdk::JsonTextResult result);
  // The answers to Accept and Decline; user data is a ticket for the
  // requested uuid.
  static bool OnAcceptResult(void* userData, braidnetsdk::PairRequestResult result);
  static bool OnDeclineResult(void* userData, braidnetsdk::PairRequestResult result);

  struct State;

 private:
  std::shared_ptr<braidnetsdk::SdkClient> client_;
  std::shared_ptr<State> state_;
  SubscriptionList subscriptions_;
};

#endif  // DESKTOPUI_SHARINGMANAGER_H_
