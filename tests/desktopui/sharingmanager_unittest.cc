// The network-sharing notifications against the stand-in service, shown
// through the notification daemon stand-in on a private session bus; the
// test runs the GLib main loop, where the notices are shown and clicked.

#include "desktopui/sharingmanager.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/safejson.h"
#include "desktopui/buildconfig.h"
#include "desktopui/notification/notificationmanager.h"
#include "sdk/braidnetsdk.h"
#include "sdk/translation.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/standinrequests.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"
#include "translations/desktopuitranslations.h"

namespace {

using desktopui_test::compactRequest;
using notification_test::DrainMainLoop;
using notification_test::MockNotificationDaemon;
using notification_test::NotifyCall;
using notification_test::RunMainLoopUntil;
using notification_test::UsePrivateSessionBus;
using testing_util::WaitBoundMs;

// A peer uuid whose text is matched in log lines and in the recorded requests.
constexpr char kUuid[] = "5f0c7a1e-3b9d-4c2a-8e61-0d4b2f7a9c13";
// Both alert switches on; Make pushes these unless told otherwise.
constexpr char kAllOn[] =
    R"({"duoIncomingPairingRequests_alerts": true, "duoPeerDiscovered_alerts": true})";

// A malformed literal fails the test through EXPECT but still returns a value, so the test runs
// on.
Json::Value parseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

// The payload shape of both the pair-request and the new-peer events.
Json::Value peer(const std::string& uuid, const std::string& name) {
  Json::Value payload(Json::objectValue);
  payload["uuid"] = uuid;
  payload["display_name"] = name;
  return payload;
}

// One pair-request notice per peer: its manager id is the prefix followed by the uuid.
std::string requestId(const std::string& uuid) { return kPairRequestNotificationId + uuid; }

// One call of the show-in-window callback.
struct PageCall {
  Json::Value message;
  bool show;
};

class SharingManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterDesktopUiTranslations(); }

  void SetUp() override {
    ASSERT_TRUE(UsePrivateSessionBus());
    ASSERT_TRUE(daemon_.Start());
    initNativeNotifications();
    manager_->SetDefaultImage("");
    // Counts clicks that fall through to the manager's own default action; every test expects 0,
    // so clicks must reach the sharing handlers instead.
    manager_->SetDefaultAction([this] { ++defaultActions_; });
    SetLanguage("en");
    ASSERT_TRUE(service_.Start());
    braidnetsdk::ClientTuning tuning;
    // A fake clock lets the time-out case move time forward without waiting.
    tuning.clock = clock_;
    client_ = sdktest::MakeClient(service_.port(), tuning);
  }

  void TearDown() override {
    // The sharing manager is destroyed before the notices are closed and before the client it was
    // made with is released.
    sharing_.reset();
    manager_->CloseAll();
    DrainMainLoop();
    manager_->SetDefaultAction(nullptr);
    client_.reset();
    daemon_.Stop();
  }

  // Makes the manager (with the recording callback unless told otherwise)
  // and turns on the switches of |settings|.
  void Make(const char* settings = kAllOn, bool withCallback = true) {
    sharing_ = std::make_unique<SharingManager>(client_);
    if (withCallback) {
      // Each message from the manager is parsed and stored with its show flag for the tests to
      // compare.
      sharing_->SetShowInWindowCallback([this](const std::string& message, bool show) {
        page_.push_back({parseJson(message), show});
      });
    }
    RoundTrip();
    // A null |settings| skips the push and leaves the switches as the manager starts them.
    if (settings) PushVendorSettings(settings);
  }

  // An ASSERT in a void helper only returns from the helper; the calling test goes on.
  void RoundTrip() { ASSERT_TRUE(desktopui_test::serviceRoundTrip(client_.get())); }

  void PushVendorSettings(const std::string& json) {
    service_.PushEvent("report_vendor_local_settings", parseJson(json));
    RoundTrip();
  }

  // Pushes a pair request and returns once the main loop has handled it.
  void PushPairRequest(const Json::Value& payload) {
    service_.PushEvent("report_networkshare_auth_request", payload);
    RoundTrip();
    DrainMainLoop();
    EXPECT_TRUE(manager_->WaitUntilIdleForTesting(WaitBoundMs(10000)));
  }

  // Shows a pair request of |uuid| and returns the daemon's id for it.
  uint32_t ShowPairRequest(const std::string& uuid, const std::string& name = "Laptop") {
    PushPairRequest(peer(uuid, name));
    EXPECT_TRUE(manager_->IsShown(requestId(uuid)));
    // Relies on the daemon numbering notifications 1, 2, 3 in call order: after the nth Notify the
    // newest id is n.
    return static_cast<uint32_t>(daemon_.NotifyCalls().size());
  }

  void Click(uint32_t id, const std::string& action) {
    ASSERT_TRUE(daemon_.EmitActionInvoked(id, action));
    // Draining runs the action's handling before the helper returns.
    DrainMainLoop();
  }

  bool WaitClosed(const std::string& id) {
    // False if the notice is still shown when the loop gives up.
    return RunMainLoopUntil([&] { return !manager_->IsShown(id); });
  }

  // The translated labels are also the action keys the daemon sends back on a click.
  std::string Accept() { return Translate("{{NETWORK_SHARING.PAIR_REQUEST.ACCEPT}}"); }
  std::string Decline() { return Translate("{{NETWORK_SHARING.PAIR_REQUEST.DECLINE}}"); }

  // Declared first, so it is built before and destroyed after every other member and collects
  // lines from the whole test.
  testing_util::LogCollector log_;
  MockNotificationDaemon daemon_;
  std::shared_ptr<NotificationManager> manager_ = NotificationManager::GetInstance();
  int defaultActions_ = 0;
  standin::StandinService service_;
  std::shared_ptr<sdktest::FakeClock> clock_ = std::make_shared<sdktest::FakeClock>();
  std::shared_ptr<braidnetsdk::SdkClient> client_;
  std::vector<PageCall> page_;
  std::unique_ptr<SharingManager> sharing_;
};

TEST_F(SharingManagerTest, PairRequestWithAcceptAndDecline) {
  Make();
  const uint32_t id = ShowPairRequest(kUuid);
  const NotifyCall call = daemon_.NotifyCalls().back();
  EXPECT_EQ(Translate("{{NETWORK_SHARING.PAIR_REQUEST.TITLE}}"), call.summary);
  EXPECT_EQ("\"Laptop\" would like to share with you through Network Sharing. Tap to accept or decline.",
            call.body);
  EXPECT_EQ((std::map<std::string, std::string>{
                {"default", "default"}, {Accept(), Accept()}, {Decline(), Decline()}}),
            call.actions);
  EXPECT_EQ(1, log_.Count(std::string("pair request: ") + kUuid + " Laptop"));

  Click(id, Accept());
  ASSERT_TRUE(service_.WaitForRequests("allow_networksharing_pair", 1, WaitBoundMs(5000)));
  // Accept asks the service with allow true and the peer's uuid.
  EXPECT_EQ(std::string(R"(["allow_networksharing_pair",{"allow":true,"uuid":")") + kUuid +
                R"("},"braidnet_sdk"])",
            compactRequest(service_, "allow_networksharing_pair"));
  // A successful accept closes the request notice.
  EXPECT_TRUE(WaitClosed(requestId(kUuid)));
  EXPECT_EQ(1, log_.Count(std::string("accepting: ") + kUuid));
  EXPECT_EQ(1, log_.Count(std::string("accept succeeded: ") + kUuid));
  EXPECT_EQ(0, defaultActions_);

  // Decline: the service is asked with allow false; the notice stays.
  const uint32_t second = ShowPairRequest("peer-2");
  Click(second, Decline());
  ASSERT_TRUE(service_.WaitForRequests("allow_networksharing_pair", 2, WaitBoundMs(5000)));
  // Index 1 is the second recorded request, the decline.
  EXPECT_EQ(R"(["allow_networksharing_pair",{"allow":false,"uuid":"peer-2"},"braidnet_sdk"])",
            compactRequest(service_, "allow_networksharing_pair", 1));
  // Polled, since the reply comes back from the service after the click returns.
  ASSERT_TRUE(sdktest::Eventually([&] { return log_.Count("rejection succeeded: peer-2") == 1; }));
  EXPECT_EQ(1, log_.Count("rejecting: peer-2"));
  DrainMainLoop();
  // Unlike accept, a decline leaves the notice shown.
  EXPECT_TRUE(manager_->IsShown(requestId("peer-2")));
}

// Every answer to Accept names the peer and closes its notices.
TEST_F(SharingManagerTest, AcceptOutcomesAreLoggedWithTheUuidAndClose) {
  struct Case {
    const char* name;
    // Sets how the service will answer before the pair request is shown and accepted.
    std::function<void()> script;  // before Accept
    bool timeOut;
    std::string logged;
  } cases[] = {
      {"success", [] {}, false, "accept succeeded: peer-ok"},
      {"refusal",
       [this] {
         service_.SetReport("report_networksharing_peer_status_change",
                            parseJson(R"({"type":5,"msg":"no"})"));
       },
       false, "accept failed: peer-refused no"},
      {"time-out", [this] { service_.SetResponder("allow_networksharing_pair", nullptr); }, true,
       "accept failed: peer-late Timeout"},
  };
  // One peer per case, so each case's log line and notices are its own.
  const char* uuids[] = {"peer-ok", "peer-refused", "peer-late"};
  Make();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string uuid = uuids[n++];
    c.script();
    const uint32_t id = ShowPairRequest(uuid);
    // An older result notice of the peer goes too.
    auto result = std::make_shared<Notification>(kPairResultNotificationId + uuid);
    manager_->Show(result);
    ASSERT_TRUE(manager_->IsShown(kPairResultNotificationId + uuid));
    Click(id, Accept());
    // Requests accumulate across cases: case n waits for the nth request.
    ASSERT_TRUE(service_.WaitForRequests("allow_networksharing_pair", n, WaitBoundMs(5000)));
    // With no responder the request gets no answer; one more round trip, then moving the fake
    // clock 6000 ms and waking the connection lets the client time it out without real waiting.
    if (c.timeOut) {
      RoundTrip();
      clock_->Advance(6000);
      client_->connection()->Wake();
    }
    EXPECT_TRUE(sdktest::Eventually([&] { return log_.Count(c.logged) == 1; })) << c.logged;
    EXPECT_TRUE(WaitClosed(requestId(uuid)));
    EXPECT_TRUE(WaitClosed(kPairResultNotificationId + uuid));
  }
}

TEST_F(SharingManagerTest, PairRequestRules) {
  // Pair requests switched off from the start.
  Make(R"({"duoIncomingPairingRequests_alerts": false})");
  // Switch off: logged, older notices of the peer closed, nothing shown.
  manager_->Show(std::make_shared<Notification>(kPairResultNotificationId + std::string("p1")));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting(WaitBoundMs(10000)));
  const size_t before = daemon_.NotifyCalls().size();
  PushPairRequest(peer("p1", "Laptop"));
  EXPECT_EQ(1, log_.Count("pair request: p1 Laptop"));
  EXPECT_EQ(before, daemon_.NotifyCalls().size());
  EXPECT_TRUE(WaitClosed(kPairResultNotificationId + std::string("p1")));

  // Twice while the first is shown: logged as already shown.
  PushVendorSettings(kAllOn);
  ShowPairRequest("p2");
  const size_t shown = daemon_.NotifyCalls().size();
  // The same peer again while its notice is shown.
  PushPairRequest(peer("p2", "Laptop"));
  EXPECT_EQ(shown, daemon_.NotifyCalls().size());
  EXPECT_EQ(1, log_.Count("pair request already shown: p2 Laptop"));

  // Without a uuid: ignored, never the bare id.
  for (const char* payload : {R"({"display_name": "Nobody"})", R"({"uuid": {}, "display_name": "Nobody"})",
                              R"([1, 2])"}) {
    PushPairRequest(parseJson(payload));
  }
  EXPECT_EQ(shown, daemon_.NotifyCalls().size());
  EXPECT_FALSE(manager_->IsShown(kPairRequestNotificationId));
  // The adjacent literals join into the line an empty uuid would log, with two spaces before the
  // name.
  EXPECT_EQ(0, log_.Count("pair request: "  " Nobody"));
}

TEST_F(SharingManagerTest, PeerStatusClosesTheRequestOnZeroOrTwo) {
  Make();
  // A registered bare id is not touched by a status without a uuid.
  manager_->Show(std::make_shared<Notification>(kPairRequestNotificationId));
  struct Case {
    std::string status;  // the status event, "uuid" added
    bool closes;
  } cases[] = {
      {R"({"peerStatus": 1, "type": 0})", false},
      {R"({"peerStatus": 2, "type": 0})", true},
      {R"({"peerStatus": 0, "type": 0})", true},
      {R"({"peerStatus": 7, "type": 0})", true},  // reads as 0
      {R"({"peerStatus": 2, "type": 5, "msg": "refused"})", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string uuid = "status-" + std::to_string(n++);
    ShowPairRequest(uuid);
    Json::Value status = parseJson(c.status);
    status["uuid"] = uuid;
    service_.PushEvent("report_networksharing_peer_status_change", status);
    // A second event without a uuid follows each time; it must close neither the peer's notice nor
    // the bare one.
    service_.PushEvent("report_networksharing_peer_status_change", parseJson(R"({"peerStatus": 2})"));
    RoundTrip();
    if (c.closes) {
      EXPECT_TRUE(WaitClosed(requestId(uuid)));
    } else {
      // A predicate that never holds runs the loop for the full 200 ms, so a close, had one been
      // queued, would have taken effect before the check.
      RunMainLoopUntil([] { return false; }, 200);
      EXPECT_TRUE(manager_->IsShown(requestId(uuid)));
    }
  }
  EXPECT_TRUE(manager_->IsShown(kPairRequestNotificationId));
}

TEST_F(SharingManagerTest, BodyClicksOpenThePageThroughTheCallback) {
  Make();
  // The new-peers notice opens the sharing settings.
  service_.PushEvent("report_networksharing_new_peer_available", peer(kUuid, "Laptop"));
  RoundTrip();
  // The notice is shown from the main loop, so the loop runs until it appears.
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager_->IsShown(kNewPeerNotificationId); }));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting(WaitBoundMs(10000)));
  EXPECT_EQ(Translate("{{NETWORK_SHARING.NEW_PEERS.TITLE}}"), daemon_.NotifyCalls().back().summary);
  // The newest Notify's id is the call count; default is the body click.
  Click(static_cast<uint32_t>(daemon_.NotifyCalls().size()), "default");
  ASSERT_EQ(1u, page_.size());
  EXPECT_EQ(parseJson(std::string(R"({"type":"handleDeepLink","data":{"url":")") +
                      BRAIDNET_IN_APP_LINK_PREFIX + R"(duoSettings","isNative":true}})"),
            page_[0].message);
  // The callback is asked to show the window as well.
  EXPECT_TRUE(page_[0].show);

  // The pair request's body hands the page the texts as they came, while
  // the notification body is plain text.
  const std::string name = R"(<b>"Bob" & co</b>)";
  // The daemon's body carries the name with <, > and & escaped; the page message below carries
  // both texts unchanged.
  const uint32_t id = ShowPairRequest("peer-<x>", name);
  EXPECT_NE(std::string::npos,
            daemon_.NotifyCalls().back().body.find("&lt;b&gt;\"Bob\" &amp; co&lt;/b&gt;"));
  Click(id, "default");
  ASSERT_EQ(2u, page_.size());
  Json::Value expected(Json::objectValue);
  expected["type"] = "networkShareAuthRequest";
  expected["data"]["uuid"] = "peer-<x>";
  expected["data"]["displayName"] = name;
  EXPECT_EQ(expected, page_[1].message);
  EXPECT_EQ(0, defaultActions_);

  // After the manager has gone a click does nothing.
  sharing_.reset();
  Click(id, "default");
  EXPECT_EQ(2u, page_.size());
  EXPECT_EQ(0, defaultActions_);
}

TEST_F(SharingManagerTest, BodyClickWithoutCallbackDoesNothing) {
  // No callback is set, so the body click has nowhere to send the page message.
  Make(kAllOn, false);
  service_.PushEvent("report_networksharing_new_peer_available", peer(kUuid, "Laptop"));
  RoundTrip();
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager_->IsShown(kNewPeerNotificationId); }));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting(WaitBoundMs(10000)));
  Click(static_cast<uint32_t>(daemon_.NotifyCalls().size()), "default");
  EXPECT_TRUE(page_.empty());
  EXPECT_EQ(0, defaultActions_);
}

TEST_F(SharingManagerTest, SwitchesKeepTheirValueOnWrongTypes) {
  Make();
  // A string, an object, a bare string and an array: none is a boolean, so the switch keeps its
  // true value and the pair request below still shows.
  for (const char* settings :
       {R"({"duoIncomingPairingRequests_alerts": "false"})",
        R"({"duoIncomingPairingRequests_alerts": {"on": false}})", R"("off")", R"([false])"}) {
    PushVendorSettings(settings);
  }
  ShowPairRequest("still-on");
  // The service's spelling of the status switch is read too; a number counts.
  PushVendorSettings(R"({"duoStatusUpates_alerts": 1, "duoPeerDiscovered_alerts": 0})");
  service_.PushEvent("report_networksharing_new_peer_available", peer(kUuid, "Laptop"));
  RoundTrip();
  DrainMainLoop();
  EXPECT_FALSE(manager_->IsShown(kNewPeerNotificationId));
}

TEST_F(SharingManagerTest, PairCaptionQuotesInGerman) {
  SetLanguage("de");
  Make();
  ShowPairRequest("de-peer", R"(Tom's "PC")");
  // The literals are split after each \x escape because a following c or b is a hex digit and
  // would be read into the escape.
  EXPECT_EQ(
      "\xE2\x80\x9ETom's \"PC\"\xE2\x80\x9C m\xC3\xB6" "chte \xC3\xBC" "ber die Netzwerkfreigabe mit "
      "Ihnen teilen. Tippen Sie, um anzunehmen oder abzulehnen.",
      daemon_.NotifyCalls().back().body);
  // The language is global, so it is set back for the tests that follow.
  SetLanguage("en");
}

TEST_F(SharingManagerTest, DestroyedWhileTheServiceFloodsReturnsPromptly) {
  Make();
  service_.StartFlood("report_networkshare_auth_request", peer("flood", "Flood"));
  // More than ten logged requests shows the flood reaches the manager before it is destroyed.
  ASSERT_TRUE(sdktest::Eventually([&] { return log_.Count("pair request: flood") > 10; }));
  const auto start = std::chrono::steady_clock::now();
  sharing_.reset();
  // Destruction must return within the bound even though events keep arriving.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(2000)));
  service_.StopFlood();
  DrainMainLoop();
}

}  // namespace
