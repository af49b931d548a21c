#ifndef SDK_SHARINGCALLS_H_
#define SDK_SHARINGCALLS_H_

#include <json/json.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "sdk/sdkcall.h"
#include "sdk/sdkclient.h"
#include "sdk/sdkresult.h"

namespace braidnetsdk {

// A network-sharing peer's status changed. The head carries the event's
// "type" as code and "msg" as message, but isError stays false: the status
// is information, not a failed call.
struct PeerStatusResult : SdkResult {
  int32_t peerRole;  // "client" 0, "host" 1; other texts leave it as it was
  char uuid[37];     // empty unless the event has a text "uuid"
  int32_t peerStatus;    // 1 or 2 as reported, else 0
  int32_t tunnelStatus;  // 1 to 9 as reported, else 0
};

// A peer that asks to pair, a new peer, or the outcome of a pairing.
struct PairRequestResult : SdkResult {
  char uuid[37];
  char displayName[33];  // cut to 32 bytes on a character boundary
  bool haveAuthToken;
};

static_assert(std::is_trivially_copyable<PeerStatusResult>::value, "result records are copied whole");
static_assert(std::is_trivially_copyable<PairRequestResult>::value, "result records are copied whole");

// "report_networksharing_peer_status_change" fills the record and
// completes; other names do not.
bool ParsePeerStatus(const std::string& name, const Json::Value& message, PeerStatusResult& result);

// Fills uuid, display name and auth-token flag from a peer object.
void ReadPairRequest(const Json::Value& payload, PairRequestResult& result);

// The answer to a pairing: a pair change completes it; a status change
// with a nonzero "type" completes it as a refusal (isError, the service's
// code and message); a status change with "type" 0 does not complete it.
bool ParseAllowPairReply(const std::string& name, const Json::Value& message, PairRequestResult& result);

// Persistent subscriptions to the sharing events; they send nothing and
// need a callback (3843 without one).
PeerStatusResult SubscribePeerStatusChange(SdkClient* client, ResultCallback<PeerStatusResult> callback,
                                           void* userData);
PairRequestResult SubscribeNetworkShareAuthRequest(SdkClient* client, ResultCallback<PairRequestResult> callback,
                                                   void* userData);
PairRequestResult SubscribeNewPeerAvailable(SdkClient* client, ResultCallback<PairRequestResult> callback,
                                            void* userData);

// Answers a peer's pairing request: |allow| (low byte) nonzero accepts it.
// One-shot, 5000 ms; without a callback it waits for the outcome.
PairRequestResult AllowNetworkSharingPair(SdkClient* client, const char* uuid, int allow,
                                          ResultCallback<PairRequestResult> callback, void* userData);

}  // namespace braidnetsdk

#endif  // SDK_SHARINGCALLS_H_
