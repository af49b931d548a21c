#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "tests/sdk/servicefixture.h"

namespace braidnetsdk {
namespace {

using sdktest::Json;
using sdktest::Recorder;
using testing_util::WaitBoundMs;

constexpr char kUuid[] = "0b7c9e52-6f1d-4a38-9c2e-5d8f1a4b7e60";
constexpr auto RecordPair = sdktest::RecordResult<PairRequestResult>;
constexpr auto RecordStatus = sdktest::RecordResult<PeerStatusResult>;

// Builds the wire form ["name", payload] by splicing text, so payload must already be JSON text;
// name is inserted without escaping.
Json::Value Message(const std::string& name, const std::string& payload) {
  Json::Value message;
  braidnet::json::parse("[\"" + name + "\"," + payload + "]", &message);
  return message;
}

TEST(PeerStatusParserTest, StatusEvents) {
  // Pins which values survive parsing. Only exactly "client" gives role 0. A tunnelStatus of 9 is
  // kept, while 12 and -1 become 0. A 40-character uuid is cut to its first 36 characters, and a
  // non-string uuid gives an empty one.
  const struct {
    const char* payload;
    int32_t peerRole;  // before: 1
    const char* uuid;
    int32_t peerStatus;
    int32_t tunnelStatus;
    int32_t code;
    const char* message;
  } cases[] = {
      {R"({"peer_role":"host","peerStatus":2,"tunnelStatus":12,"type":5,"msg":"busy","uuid":"u1"})", 1, "u1", 2, 0,
       5, "busy"},
      {R"({"peer_role":"client","peerStatus":1,"tunnelStatus":9})", 0, "", 1, 9, 0, ""},
      {R"({"peer_role":"Client","peerStatus":3,"tunnelStatus":0,"uuid":5})", 1, "", 0, 0, 0, ""},
      {R"({"peer_role":["host"],"peerStatus":"2","tunnelStatus":-1,"uuid":{"a":1},"type":"7","msg":[1]})", 1, "", 0,
       0, 0, ""},
      {R"({"tunnelStatus":1,"uuid":"0123456789012345678901234567890123456789"})", 1,
       "012345678901234567890123456789012345", 0, 1, 0, ""},
      {R"({"peerStatus":4294967298,"tunnelStatus":4294967297})", 1, "", 0, 0, 0, ""},
      {R"({"peerStatus":1.5,"tunnelStatus":2.0})", 1, "", 0, 2, 0, ""},
      {"[1,2]", 1, "", 0, 0, 0, ""},
      {"null", 1, "", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    // The presets show what parsing overwrites: isError must end false in every case, and peerRole
    // stays 1 unless the role is exactly "client".
    PeerStatusResult result{};
    result.peerRole = 1;
    result.isError = true;
    // For the status event name the parser reports success even for an array or null payload.
    ASSERT_TRUE(ParsePeerStatus("report_networksharing_peer_status_change",
                                Message("report_networksharing_peer_status_change", c.payload), result));
    EXPECT_FALSE(result.isError) << c.payload;
    EXPECT_EQ(c.peerRole, result.peerRole) << c.payload;
    EXPECT_STREQ(c.uuid, result.uuid) << c.payload;
    EXPECT_EQ(c.peerStatus, result.peerStatus) << c.payload;
    EXPECT_EQ(c.tunnelStatus, result.tunnelStatus) << c.payload;
    EXPECT_EQ(c.code, result.code) << c.payload;
    EXPECT_STREQ(c.message, result.message) << c.payload;
  }
  PeerStatusResult result{};
  // Any other event name is refused.
  EXPECT_FALSE(ParsePeerStatus("report_networksharing_peer_pair_change", Json::Value(), result));
  // Fills message with 250 characters first, so the check below shows that a long msg is cut to
  // 199 characters.
  SdkResult::Set(result, 0, std::string(250, 'm'));
  ParsePeerStatus("report_networksharing_peer_status_change",
                  Message("report_networksharing_peer_status_change", "{\"msg\":\"" + std::string(250, 'm') + "\"}"),
                  result);
  EXPECT_EQ(199u, strlen(result.message));
}

TEST(PairRequestParserTest, PeerObjects) {
  // 30 ASCII bytes then a three-byte character that would end at byte 33.
  const std::string wide = std::string(30, 'd') + "\xE2\x82\xAC";
  // displayName keeps at most 32 bytes: 40 'n' become 32. In the wide case the euro sign would end
  // at byte 33, so it is dropped whole, leaving the 30 'd'. A numeric uuid 17 becomes "17", a
  // number 1 counts as a true auth token, and the string "true" does not.
  const struct {
    std::string payload;
    const char* uuid;
    std::string displayName;
    bool haveAuthToken;
  } cases[] = {
      {R"({"uuid":"u","display_name":"Laptop","have_auth_token":true})", "u", "Laptop", true},
      {"{\"display_name\":\"" + std::string(40, 'n') + "\"}", "", std::string(32, 'n'), false},
      {"{\"display_name\":\"" + wide + "\"}", "", std::string(30, 'd'), false},
      {R"({"uuid":17,"display_name":null,"have_auth_token":"true"})", "17", "", false},
      {R"({"uuid":["u"],"display_name":{"n":1},"have_auth_token":1})", "", "", true},
      {R"(["u","Laptop",true])", "", "", false},
  };
  for (const auto& c : cases) {
    PairRequestResult result{};
    // element(..., 1) hands the reader the payload alone, without the event name.
    ReadPairRequest(braidnet::json::element(Message("x", c.payload), 1), result);
    EXPECT_STREQ(c.uuid, result.uuid) << c.payload;
    EXPECT_EQ(c.displayName, result.displayName) << c.payload;
    EXPECT_EQ(c.haveAuthToken, result.haveAuthToken) << c.payload;
  }
}

TEST(PairRequestParserTest, AllowReplies) {
  // Each case starts from an unfinished error result that still says "before". A pair change
  // completes the call without touching code or message. A status with type 0 leaves the call
  // open. A numeric nonzero type ends it as an error carrying type and msg, but not
  // have_auth_token. A string type, a non-object payload or another event name changes nothing.
  const struct {
    const char* name;
    const char* payload;
    bool complete;
    bool isError;
    int32_t code;
    const char* message;
    bool haveAuthToken;
  } cases[] = {
      {"report_networksharing_peer_pair_change", R"({"uuid":"u","display_name":"P","have_auth_token":true})", true,
       false, 3584, "before", true},
      {"report_networksharing_peer_status_change", R"({"uuid":"u","type":0,"msg":"pairing"})", false, true, 3584,
       "before", false},
      {"report_networksharing_peer_status_change", R"({"uuid":"u","type":5,"msg":"refused","have_auth_token":true})",
       true, true, 5, "refused", false},
      {"report_networksharing_peer_status_change", R"({"uuid":"u","type":"5"})", false, true, 3584, "before", false},
      {"report_networksharing_peer_status_change", "[5]", false, true, 3584, "before", false},
      {"report_networkshare_auth_request", R"({"uuid":"u","type":5})", false, true, 3584, "before", false},
  };
  for (const auto& c : cases) {
    PairRequestResult result{};
    result.isError = true;
    result.code = kAsyncCall;
    snprintf(result.message, sizeof(result.message), "%s", "before");
    // The return value says whether this message ends the pairing call.
    EXPECT_EQ(c.complete, ParseAllowPairReply(c.name, Message(c.name, c.payload), result)) << c.payload;
    EXPECT_EQ(c.isError, result.isError) << c.payload;
    EXPECT_EQ(c.code, result.code) << c.payload;
    EXPECT_STREQ(c.message, result.message) << c.payload;
    EXPECT_EQ(c.haveAuthToken, result.haveAuthToken) << c.payload;
    if (c.complete) {
      EXPECT_STREQ("u", result.uuid);
    }
  }
}

TEST(SharingSubscriptionTest, ACallbackIsRequired) {
  // With no callback, the callback check fails before the null client is looked at.
  EXPECT_EQ(kCallbackRequired, SubscribePeerStatusChange(nullptr, nullptr, nullptr).code);
  EXPECT_EQ(kCallbackRequired, SubscribeNetworkShareAuthRequest(nullptr, nullptr, nullptr).code);
  const PairRequestResult refused = SubscribeNewPeerAvailable(nullptr, nullptr, nullptr);
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(kCallbackRequired, refused.code);
  EXPECT_STREQ("A callback is required for this call", refused.message);
  Recorder<PairRequestResult> unused;
  // Given a callback, the null client is what fails.
  EXPECT_EQ(kSdkError, SubscribeNewPeerAvailable(nullptr, RecordPair, &unused).code);
  // The pairing call accepts no callback: it then waits for its answer, as AllowedPairing shows.
  EXPECT_EQ(kSdkError, AllowNetworkSharingPair(nullptr, kUuid, 1, nullptr, nullptr).code);
}

class SharingCallTest : public sdktest::ServiceFixture {
 protected:
  // Asks to pair with a service that leaves the request unanswered.
  void StartUnansweredPairing(int allow) {
    // A null responder makes the service record the request but send no answer.
    service_.SetResponder("allow_networksharing_pair", nullptr);
    AllowNetworkSharingPair(client_.get(), kUuid, allow, RecordPair, &outcomes_);
    // Waits until the service holds the request, so that later events and clock steps act on a
    // call that is already in progress.
    ASSERT_TRUE(service_.WaitForRequests("allow_networksharing_pair", 1, WaitBoundMs(5000)));
  }

  // The client goes first: its callbacks use outcomes_.
  void TearDown() override { client_.reset(); }

  Recorder<PairRequestResult> outcomes_;
};

TEST_F(SharingCallTest, AllowedPairing) {
  const PairRequestResult result = AllowNetworkSharingPair(client_.get(), kUuid, 1, nullptr, nullptr);
  EXPECT_FALSE(result.isError);
  EXPECT_EQ(kNoError, result.code);
  EXPECT_STREQ(kUuid, result.uuid);
  EXPECT_STREQ("Stand-in peer", result.displayName);
  EXPECT_TRUE(result.haveAuthToken);
  const auto requests = service_.RequestsNamed("allow_networksharing_pair");
  ASSERT_EQ(1u, requests.size());
  // The request is the name, an object with allow as a JSON bool and the uuid, then the
  // "braidnet_sdk" tag, ending in a newline.
  EXPECT_EQ(std::string("[\"allow_networksharing_pair\",{\"allow\":true,\"uuid\":\"") + kUuid +
                "\"},\"braidnet_sdk\"]\n",
            requests[0].text);
  // A finished call leaves no handler registered on the connection.
  EXPECT_EQ(0u, client_->connection()->HandlerCount());

  // Only the low byte of |allow| counts.
  AllowNetworkSharingPair(client_.get(), kUuid, 0x100, nullptr, nullptr);
  // 0x100 has a zero low byte, so allow goes out as false.
  EXPECT_FALSE(braidnet::json::getBool(service_.RequestsNamed("allow_networksharing_pair")[1].payload, "allow"));
  EXPECT_EQ(kSdkInvalidArgument, AllowNetworkSharingPair(client_.get(), nullptr, 1, nullptr, nullptr).code);
}

TEST_F(SharingCallTest, RefusedPairing) {
  // The status report ends the call as refused with type 5; it carries no uuid.
  service_.SetReport("report_networksharing_peer_status_change",
                     Json(R"({"peer_role":"client","peerStatus":0,"type":5,"msg":"Pairing refused",
                              "display_name":"Desk"})"));
  Recorder<PairRequestResult> outcomes;
  // Declared after outcomes so it is destroyed first, taking the client and its callbacks down
  // before the recorder goes.
  sdktest::DestroyAtExit stop{client_};
  const PairRequestResult pending = AllowNetworkSharingPair(client_.get(), kUuid, 1, RecordPair, &outcomes);
  EXPECT_FALSE(pending.isError);
  // With a callback the call returns at once, marked as pending rather than failed.
  EXPECT_EQ(kAsyncCall, pending.code);
  ASSERT_TRUE(outcomes.WaitForCount(1));
  const PairRequestResult refused = outcomes.values()[0];
  EXPECT_TRUE(refused.isError);
  EXPECT_EQ(5, refused.code);
  EXPECT_STREQ("Pairing refused", refused.message);
  EXPECT_STREQ(kUuid, refused.uuid);
  EXPECT_STREQ("Desk", refused.displayName);
  EXPECT_FALSE(refused.haveAuthToken);
  // The handler is removed after the callback runs, so the test polls for it.
  EXPECT_TRUE(sdktest::Eventually([&] { return client_->connection()->HandlerCount() == 0; }));
}

TEST_F(SharingCallTest, OnlyTheRightPeerEndsThePairingAndStatusStopsTheTimeOut) {
  StartUnansweredPairing(1);
  // Events for another uuid neither end the call nor count as its status.
  service_.PushEvent("report_networksharing_peer_pair_change", Json(R"({"uuid":"other","display_name":"Other"})"));
  service_.PushEvent("report_networksharing_peer_status_change", Json(R"({"uuid":"other","type":5})"));
  Json::Value pairing = Json(R"({"type":0,"msg":"pairing"})");
  pairing["uuid"] = kUuid;
  service_.PushEvent("report_networksharing_peer_status_change", pairing);
  Settle();
  // The status for this peer came in time: the call waits on past 5000 ms.
  Advance(6000);
  Settle();
  EXPECT_EQ(0u, outcomes_.size());
  Json::Value paired = Json(R"({"display_name":"Laptop","have_auth_token":true})");
  paired["uuid"] = kUuid;
  // The pair change for this uuid is what finally completes the call.
  service_.PushEvent("report_networksharing_peer_pair_change", paired);
  ASSERT_TRUE(outcomes_.WaitForCount(1));
  EXPECT_FALSE(outcomes_.values()[0].isError);
  EXPECT_STREQ("Laptop", outcomes_.values()[0].displayName);
}

TEST_F(SharingCallTest, UnansweredPairingTimesOut) {
  StartUnansweredPairing(0);
  // At 4999 ms the call is still open; stepping 2 ms more, to 5001, fires the time-out.
  Advance(4999);
  Settle();
  EXPECT_EQ(0u, outcomes_.size());
  Advance(2);
  ASSERT_TRUE(outcomes_.WaitForCount(1));
  EXPECT_TRUE(outcomes_.values()[0].isError);
  EXPECT_EQ(kTimeout, outcomes_.values()[0].code);
  EXPECT_STREQ("Timeout", outcomes_.values()[0].message);
}

TEST_F(SharingCallTest, SubscriptionsFollowTheirOwnEventsOnly) {
  Recorder<PairRequestResult> authRequests;
  Recorder<PairRequestResult> newPeers;
  Recorder<PeerStatusResult> statuses;
  sdktest::DestroyAtExit stop{client_};
  const PairRequestResult auth = SubscribeNetworkShareAuthRequest(client_.get(), RecordPair, &authRequests);
  EXPECT_EQ(kAsyncCall, auth.code);
  SubscribeNewPeerAvailable(client_.get(), RecordPair, &newPeers);
  SubscribePeerStatusChange(client_.get(), RecordStatus, &statuses);
  Settle();
  EXPECT_TRUE(service_.RequestsNamed("report_networkshare_auth_request").empty());
  // Subscribing sends nothing to the service.
  EXPECT_EQ(1u, service_.Requests().size());  // the settle request only

  // Replays the service's stored report bodies as events.
  service_.PushEvent("report_networkshare_auth_request", service_.Report("report_networkshare_auth_request"));
  service_.PushEvent("report_networksharing_new_peer_available",
                     service_.Report("report_networksharing_new_peer_available"));
  service_.PushEvent("report_networksharing_new_peer_available", Json(R"({"uuid":"second"})"));
  service_.PushEvent("report_networksharing_peer_status_change",
                     Json(R"({"uuid":"s","peer_role":"host","peerStatus":2,"type":3,"msg":"gone"})"));
  // No time-out applies to listening subscriptions.
  Advance(60000);
  Settle();
  ASSERT_EQ(1u, authRequests.size());
  EXPECT_STREQ("Stand-in peer", authRequests.values()[0].displayName);
  EXPECT_FALSE(authRequests.values()[0].haveAuthToken);
  // The subscription stays open, so each delivered request still carries the pending code.
  EXPECT_EQ(kAsyncCall, authRequests.values()[0].code);
  ASSERT_EQ(2u, newPeers.size());
  EXPECT_TRUE(newPeers.values()[0].haveAuthToken);
  EXPECT_STREQ("second", newPeers.values()[1].uuid);
  // The second peer's event has no have_auth_token, so it reads as false.
  EXPECT_FALSE(newPeers.values()[1].haveAuthToken);
  ASSERT_EQ(1u, statuses.size());
  EXPECT_FALSE(statuses.values()[0].isError);
  EXPECT_EQ(3, statuses.values()[0].code);
  EXPECT_STREQ("gone", statuses.values()[0].message);
  // "host" maps to role 1, and type 3 becomes the code without marking an error.
  EXPECT_EQ(1, statuses.values()[0].peerRole);

  Unsubscribe(client_.get(), auth.subscriptionId);
  service_.PushEvent("report_networkshare_auth_request", Json(R"({"uuid":"late"})"));
  Settle();
  EXPECT_EQ(1u, authRequests.size());
  // Unsubscribing removed one handler; the new-peer and status subscriptions keep theirs.
  EXPECT_EQ(2u, client_->connection()->HandlerCount());
}

}  // namespace
}  // namespace braidnetsdk
