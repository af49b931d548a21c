/*
 * Subscribes to network-sharing events from the service and sends the call that allows or refuses
 * a pair. Three subscriptions go through Listen: each registers only a reply name, stays
 * persistent and refuses to start without a callback. AllowNetworkSharingPair sends a request and
 * waits once for either a pair change or a status change that carries an error, with both events
 * filtered on the peer's uuid. The parsers fill PeerStatusResult or PairRequestResult from the
 * message's second element and reject any other name.
 */
#include "sdk/sharingcalls.h"

#include <utility>

#include "base/safejson.h"
#include "sdk/recordfields.h"
#include "sdk/typedcall.h"

namespace braidnetsdk {
namespace {

using braidnet::json::getInt;
using braidnet::json::getString;
using braidnet::json::member;

constexpr char kPeerStatusChange[] = "report_networksharing_peer_status_change";
constexpr char kPeerPairChange[] = "report_networksharing_peer_pair_change";
constexpr char kAuthRequest[] = "report_networkshare_auth_request";
constexpr char kNewPeerAvailable[] = "report_networksharing_new_peer_available";

// A listening subscription: no request, the exact name, no time-out.
template <typename R>
R Listen(SdkClient* client, const char* name, ReplyParser<R> parser, ResultCallback<R> callback, void* userData) {
  // Without a callback, nothing is registered and a kCallbackRequired record comes back at once.
  if (!callback) return SdkErrorResult<R>(kCallbackRequired);
  HandlerSpec spec;
  HandlerSpec::AddReplyName(spec, name);
  return RunCall<R>(client, std::move(spec), CallOptions::Persistent(true), std::move(parser),
                    MakeInvoker(callback, userData));
}

// The name is captured by value as a std::string, so the parser does not depend on the caller's
// storage.
ReplyParser<PairRequestResult> PairRequestParser(const std::string& subscribed) {
  return [subscribed](const std::string& name, const std::string&, const Json::Value& message,
                      PairRequestResult& result) {
    if (name != subscribed) return false;
    result.isError = false;
    ReadPairRequest(braidnet::json::element(message, 1), result);
    return true;
  };
}

}  // namespace

bool ParsePeerStatus(const std::string& name, const Json::Value& message, PeerStatusResult& result) {
  if (name != kPeerStatusChange) return false;
  const Json::Value& payload = braidnet::json::element(message, 1);
  const std::string role = getString(payload, "peer_role");
  // A role other than "client" or "host" keeps the peerRole the record already held.
  if (role == "client") result.peerRole = 0;
  if (role == "host") result.peerRole = 1;
  const Json::Value& uuid = member(payload, "uuid");
  CopyUtf8Text(result.uuid, sizeof(result.uuid), uuid.isString() ? braidnet::json::asString(uuid) : std::string());
  result.peerStatus = ReadEnum(member(payload, "peerStatus"), 1, 2, 0);
  result.tunnelStatus = ReadEnum(member(payload, "tunnelStatus"), 1, 9, 0);
  // Set stores the event's type as the code and its msg as the text, then isError is forced false:
  // a nonzero type is reported in code but does not make the record an error.
  SdkResult::Set(result, getInt(payload, "type"), getString(payload, "msg"));
  result.isError = false;
  return true;
}

void ReadPairRequest(const Json::Value& payload, PairRequestResult& result) {
  CopyUtf8Text(result.uuid, sizeof(result.uuid), getString(payload, "uuid"));
  CopyUtf8Text(result.displayName, sizeof(result.displayName), getString(payload, "display_name"));
  result.haveAuthToken = braidnet::json::getBool(payload, "have_auth_token");
}

bool ParseAllowPairReply(const std::string& name, const Json::Value& message, PairRequestResult& result) {
  const Json::Value& payload = braidnet::json::element(message, 1);
  // A pair change completes the call as a success with the peer's details.
  if (name == kPeerPairChange) {
    result.isError = false;
    ReadPairRequest(payload, result);
    return true;
  }
  if (name != kPeerStatusChange) return false;
  const int32_t type = getInt(payload, "type");
  // A status change of type 0 does not complete the call, so it keeps waiting. A nonzero type
  // completes it as an error, with the type as the code and msg as the text.
  if (type == 0) return false;
  ReadPairRequest(payload, result);
  result.haveAuthToken = false;
  SdkResult::Set(result, type, getString(payload, "msg"));
  return true;
}

PeerStatusResult SubscribePeerStatusChange(SdkClient* client, ResultCallback<PeerStatusResult> callback,
                                           void* userData) {
  ReplyParser<PeerStatusResult> parser = [](const std::string& name, const std::string&, const Json::Value& message,
                                            PeerStatusResult& result) { return ParsePeerStatus(name, message, result); };
  return Listen<PeerStatusResult>(client, kPeerStatusChange, std::move(parser), callback, userData);
}

PairRequestResult SubscribeNetworkShareAuthRequest(SdkClient* client, ResultCallback<PairRequestResult> callback,
                                                   void* userData) {
  return Listen<PairRequestResult>(client, kAuthRequest, PairRequestParser(kAuthRequest), callback, userData);
}

PairRequestResult SubscribeNewPeerAvailable(SdkClient* client, ResultCallback<PairRequestResult> callback,
                                            void* userData) {
  return Listen<PairRequestResult>(client, kNewPeerAvailable, PairRequestParser(kNewPeerAvailable), callback,
                                   userData);
}

PairRequestResult AllowNetworkSharingPair(SdkClient* client, const char* uuid, int allow,
                                          ResultCallback<PairRequestResult> callback, void* userData) {
  // These checks run before anything is built: with no client or connection the result is
  // kSdkError, and with a null uuid it is kSdkInvalidArgument.
  if (!client || !client->connection()) return SdkErrorResult<PairRequestResult>(kSdkError);
  if (!uuid) return SdkErrorResult<PairRequestResult>(kSdkInvalidArgument);
  Json::Value payload(Json::objectValue);
  payload["uuid"] = uuid;
  // Only the low byte of |allow| counts: 0x100 gives false, and 1 or 0x101 give true.
  payload["allow"] = (allow & 0xFF) != 0;
  // The same uuid-only object is given as the event filter for both the pair change and the status
  // change.
  Json::Value peer(Json::objectValue);
  peer["uuid"] = uuid;
  HandlerSpec spec;
  HandlerSpec::AddRequest(spec, "allow_networksharing_pair", payload);
  HandlerSpec::AddEventFilter(spec, kPeerPairChange, peer);
  HandlerSpec::AddEventFilter(spec, kPeerStatusChange, peer);
  ReplyParser<PairRequestResult> parser = [](const std::string& name, const std::string&, const Json::Value& message,
                                             PairRequestResult& result) {
    return ParseAllowPairReply(name, message, result);
  };
  return RunCall<PairRequestResult>(client, std::move(spec), CallOptions::OneShot(callback != nullptr),
                                    std::move(parser), MakeOneShotInvoker(callback, userData));
}

}  // namespace braidnetsdk
