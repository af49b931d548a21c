// The service-event notifications against the stand-in service, shown
// through the notification daemon stand-in on a private session bus.

#include "desktopui/braidnetnotifications.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "base/safejson.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/threadedmessagehandler.h"
#include "desktopui/uisettings.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "sdk/braidnetsdk.h"
#include "sdk/translation.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/standinrequests.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"
#include "translations/desktopuitranslations.h"

namespace {

using notification_test::DrainMainLoop;
using notification_test::MockNotificationDaemon;
using notification_test::NotifyCall;
using notification_test::RunMainLoopUntil;
using notification_test::UsePrivateSessionBus;
using testing_util::WaitBoundMs;

// Both delays go to every BraidnetNotifications the tests make, as its third and fourth
// constructor arguments; kQuietMs must stay above each of them so a count-0 wait in CallsAfter
// outlasts any pending notice.
constexpr int kConnectDelayMs = 150;
constexpr int kStreamDelayMs = 200;
// Long enough for every delayed notice to have come.
constexpr int kQuietMs = 500;

// A text that fails to parse is a non-fatal failure that prints the text, and the caller still
// gets a value back, so the test goes on.
Json::Value parseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

// The saved "lastLanguage" of the UI settings.
std::string savedLanguage() {
  // The read takes the settings object's own lock, as the component under test saves the language
  // into the same shared instance.
  Settings* settings = Settings::GetInstance(std::string(), std::string());
  rtc::CritScope lock(settings->GetLock());
  return braidnet::json::asString(settings->Get("lastLanguage"));
}

// Builds the "{{key}}|params" text that Translate takes, so expected strings follow the current
// language; params defaults to the JSON literal null for texts without placeholders, e.g. tr("X")
// translates "{{X}}|null".
std::string tr(const std::string& key, const std::string& params = "null") {
  return Translate("{{" + key + "}}|" + params);
}

// A streaming statistics report with these streams ({"name", "active",
// "user_priority"} objects) and health flags.
Json::Value statsReport(const std::string& streams, const std::string& flags = "") {
  // For example, statsReport("[]", R"("badLoss":true)") parses
  // {"bonding_mode":"RD","streams":[],"badLoss":true}. Flags are spliced in raw, so they must be
  // valid JSON members.
  return parseJson(R"({"bonding_mode":"RD","streams":)" + streams +
                   (flags.empty() ? "" : "," + flags) + "}");
}

std::string activeStream(const std::string& name) {
  // The name is inserted unescaped, so it must hold no quote or backslash; the markup test writes
  // its stream object by hand for that reason.
  return R"({"name":")" + name + R"(","active":true})";
}

// Each test gets a private session bus with the notification daemon, a started worker thread, the
// service and a client on its port. The component exists only after Make or a test's own
// construction, and TearDown destroys it before closing shown notices and stopping the client,
// worker and daemon.
class BraidnetNotificationsTest : public ::testing::Test {
 protected:
  // Registered once for the whole suite, because tr and the component look up the same keys.
  static void SetUpTestSuite() { RegisterDesktopUiTranslations(); }

  void SetUp() override {
    // The bus is made private before the daemon starts, so the daemon and the native notifications
    // meet on that bus.
    ASSERT_TRUE(UsePrivateSessionBus());
    ASSERT_TRUE(daemon_.Start());
    initNativeNotifications();
    NotificationManager::GetInstance()->SetDefaultImage("");
    // Each test starts in English, so titles can be compared with literal English strings such as
    // the connect title asserted below.
    SetLanguage("en");
    worker_->SetName("WorkerThread");
    worker_->Start();
    ASSERT_TRUE(service_.Start());
    client_ = sdktest::MakeClient(service_.port(), braidnetsdk::ClientTuning());
  }

  void TearDown() override {
    // The component goes first, while the client and worker it was built with still run.
    // DrainMainLoop then lets the close calls reach the daemon before it stops.
    notifications_.reset();
    NotificationManager::GetInstance()->CloseAll();
    DrainMainLoop();
    client_.reset();
    worker_->Stop();
    daemon_.Stop();
  }

  // Makes the component and waits until its first reports are handled.
  void Make() {
    // Counting the earlier requests lets Make run several times in one test, as the connection
    // cases do. The new component is recognised by one more request_networks than before.
    const size_t made = service_.RequestsNamed("request_networks").size();
    notifications_ = std::make_unique<BraidnetNotifications>(client_, worker_, kConnectDelayMs,
                                                             kStreamDelayMs);
    // Waits, within a scaled 5 s bound, for the new component's request_networks to reach the
    // service. The round trip then lets the replies sent before it be delivered.
    ASSERT_TRUE(service_.WaitForRequests("request_networks", made + 1, WaitBoundMs(5000)));
    RoundTrip();
  }

  void RoundTrip() { ASSERT_TRUE(desktopui_test::serviceRoundTrip(client_.get())); }

  // The Notify calls after the first |mark|, once |count| of them have come
  // (or, for a count of 0, once every delayed notice would have).
  std::vector<NotifyCall> CallsAfter(size_t mark, size_t count) {
    // A count of 0 means nothing more is expected. The loop runs the whole kQuietMs with a
    // predicate that never holds, so a late notice still has time to arrive and be counted.
    if (count == 0) {
      RunMainLoopUntil([] { return false; }, kQuietMs);
    } else {
      // RunMainLoopUntil's result is ignored. On time-out the returned slice is short, and the
      // caller's size check reports it.
      RunMainLoopUntil([&] { return daemon_.NotifyCalls().size() >= mark + count; });
    }
    std::vector<NotifyCall> calls = daemon_.NotifyCalls();
    // Clamping mark to the size keeps the begin iterator in range when fewer calls than mark
    // exist.
    return std::vector<NotifyCall>(calls.begin() + std::min(mark, calls.size()), calls.end());
  }

  std::vector<std::string> Summaries(const std::vector<NotifyCall>& calls) {
    std::vector<std::string> summaries;
    for (const NotifyCall& call : calls) summaries.push_back(call.summary);
    return summaries;
  }

  void PushVendorSettings(const std::string& json) {
    service_.PushEvent("report_vendor_local_settings", parseJson(json));
    // The round trip makes the switch change arrive before the test sends its next report.
    RoundTrip();
  }

  MockNotificationDaemon daemon_;
  // Shared with each component made here; it is named and started in SetUp and stopped in
  // TearDown.
  std::shared_ptr<rtc::Thread> worker_ = rtc::Thread::Create();
  standin::StandinService service_;
  std::shared_ptr<braidnetsdk::SdkClient> client_;
  std::unique_ptr<BraidnetNotifications> notifications_;
};

TEST_F(BraidnetNotificationsTest, ConnectionNoticesFollowTheLastStateRule) {
  const std::string connected = tr("DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE");
  const std::string disconnected = tr("DESKTOPUI.NOTIFICATIONS.DISCONNECT.TITLE");
  ASSERT_EQ("Braidnet Connected", connected);
  struct Case {
    const char* name;
    int first;                 // the state reported at start
    std::vector<int> states;   // then reported in quick succession
    bool alertsOn;
    std::vector<std::string> expected;
  } cases[] = {
      {"6,5,2", 6, {5, 2}, true, {disconnected}},
      {"2,4,6", 2, {4, 6}, true, {connected}},
      {"6,2,4 within the delay", 6, {2, 4}, true, {}},
      {"first report 6, then 2", 6, {2}, true, {disconnected}},
      {"0,6", 0, {6}, true, {}},
      {"switch off", 2, {6}, false, {}},
  };
  // Each case sets its starting state, makes a fresh component, then sends the rest in a burst.
  // Only the burst's outcome counts: "6,2,4" posts nothing, "0,6" posts nothing, and "2,4,6" posts
  // the connect title, so the starting state matters as well as the last one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetState(c.first, false);
    Make();
    // The switch goes off only after Make, so the component's first reports are handled with it
    // still on.
    if (!c.alertsOn) PushVendorSettings(R"({"connect_alerts": false})");
    const size_t mark = daemon_.NotifyCalls().size();
    // Timing starts before the first state change. So elapsed >= kConnectDelayMs (150 ms) shows
    // the notice waited the delay and did not follow the state at once.
    const auto start = std::chrono::steady_clock::now();
    for (int state : c.states) service_.SetState(state);
    std::vector<NotifyCall> calls = CallsAfter(mark, c.expected.size());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c.expected, Summaries(calls));
    if (!c.expected.empty()) {
      EXPECT_GE(elapsed, std::chrono::milliseconds(kConnectDelayMs)) << "shown after the delay";
      // No second notice follows.
      EXPECT_EQ(c.expected.size(), CallsAfter(mark, 0).size());
    }
    // Each case destroys its component, so the next case's Make starts again from its own first
    // report.
    notifications_.reset();
  }
}

TEST_F(BraidnetNotificationsTest, ConnectNoticeTextsAndSwitchingOffAfterPosting) {
  Make();
  const size_t mark = daemon_.NotifyCalls().size();
  service_.SetState(6);
  // The round trip makes sure the component has received the state change before the switch is
  // turned off. The notice then still arrives after the delay.
  RoundTrip();
  // Posted already: switching off now does not stop it.
  PushVendorSettings(R"({"connect_alerts": false})");
  std::vector<NotifyCall> calls = CallsAfter(mark, 1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("Braidnet Connected", calls[0].summary);
  EXPECT_EQ("Ready to start streaming", calls[0].body);
  // Checks that the manager recorded the notice under the id "ui_connect", not only that the
  // daemon got a Notify.
  EXPECT_TRUE(NotificationManager::GetInstance()->IsShown("ui_connect"));
}

TEST_F(BraidnetNotificationsTest, StreamNoticesOncePerChangeWithTheJoinedNames) {
  Make();
  const std::string start = tr("DESKTOPUI.NOTIFICATIONS.STREAMSTART.TITLE");
  const std::string end = tr("DESKTOPUI.NOTIFICATIONS.STREAMEND.TITLE");
  // Expected bodies go through tr with {"streamName": name} as params, so the joined names and the
  // fallback name are compared in translated form.
  auto caption = [](const char* key, const std::string& name) {
    Json::Value params(Json::objectValue);
    params["streamName"] = name;
    return tr(key, braidnet::json::write(params));
  };
  const char* kStartCaption = "DESKTOPUI.NOTIFICATIONS.STREAMSTART.CAPTION";
  const char* kEndCaption = "DESKTOPUI.NOTIFICATIONS.STREAMEND.CAPTION";

  // Counts 0, 2, 1, 0: one start with both names, one end with the name of
  // the 1-stream report.
  size_t mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_streaming_stats",
                     statsReport("[" + activeStream("Cam A") + "," + activeStream("Cam B") + "]"));
  std::vector<NotifyCall> calls = CallsAfter(mark, 1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(start, calls[0].summary);
  EXPECT_EQ(caption(kStartCaption, "Cam A, Cam B"), calls[0].body);
  service_.PushEvent("report_streaming_stats", statsReport("[" + activeStream("Cam B") + "]"));
  service_.PushEvent("report_streaming_stats", statsReport("[]"));
  calls = CallsAfter(mark, 2);
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(end, calls[1].summary);
  EXPECT_EQ(caption(kEndCaption, "Cam B"), calls[1].body);
  // A count-0 wait over the whole span from mark confirms that going from two streams to one added
  // no third notice.
  EXPECT_EQ(2u, CallsAfter(mark, 0).size());

  // Start then end within the delay: only the end.
  mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_streaming_stats", statsReport("[" + activeStream("Quick") + "]"));
  service_.PushEvent("report_streaming_stats", statsReport("[]"));
  // Waiting out the quiet time means a start notice that the end report should have cancelled
  // would still show up here.
  calls = CallsAfter(mark, 0);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(end, calls[0].summary);

  // Reports that count as no streams, and an empty name.
  mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_streaming_stats",
                     statsReport(R"([{"name":"stream_test","active":true},)"
                                 R"({"name":"idle","active":false},)"
                                 R"({"name":"mine","active":true,"user_priority":true}])"));
  // The three entries are a "stream_test" name, an inactive stream and a user_priority stream.
  // None of them counts, so no start notice follows.
  EXPECT_TRUE(CallsAfter(mark, 0).empty());
  service_.PushEvent("report_streaming_stats", statsReport(R"([{"name":"","active":true}])"));
  calls = CallsAfter(mark, 1);
  ASSERT_EQ(1u, calls.size());
  // An active stream with an empty name does count, and is captioned with "your stream" as its
  // name.
  EXPECT_EQ(caption(kStartCaption, "your stream"), calls[0].body);
}

TEST_F(BraidnetNotificationsTest, StreamNameIsPlainTextForMarkupServers) {
  Make();
  const size_t mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_streaming_stats",
                     statsReport("[" + std::string(R"({"name":"<b>x</b> & \"y\"","active":true})") +
                                 "]"));
  std::vector<NotifyCall> calls = CallsAfter(mark, 1);
  ASSERT_EQ(1u, calls.size());
  // The body must hold <, > and & as entities while the double quotes stay literal, so a server
  // that renders markup shows the name as typed.
  EXPECT_NE(std::string::npos, calls[0].body.find("&lt;b&gt;x&lt;/b&gt; &amp; \"y\""))
      << calls[0].body;
}

TEST_F(BraidnetNotificationsTest, HealthHintsOncePerStreamingPeriod) {
  Make();
  const std::string loss = tr("STREAMING.HINTS.LOSS.HEADER");
  const std::string cpu = tr("STREAMING.HINTS.CPU.HEADER");
  const std::string start = tr("DESKTOPUI.NOTIFICATIONS.STREAMSTART.TITLE");
  const std::string streams = "[" + activeStream("Cam") + "]";
  auto countOf = [&](const std::vector<NotifyCall>& calls, const std::string& title) {
    int n = 0;
    for (const NotifyCall& call : calls) n += call.summary == title;
    return n;
  };

  size_t mark = daemon_.NotifyCalls().size();
  // Three bad-loss reports in one streaming period give one loss hint and one start notice over
  // the whole quiet time.
  for (int i = 0; i < 3; ++i) {
    service_.PushEvent("report_streaming_stats", statsReport(streams, R"("badLoss":true)"));
  }
  std::vector<NotifyCall> calls = CallsAfter(mark, 0);
  EXPECT_EQ(1, countOf(calls, loss));
  EXPECT_EQ(1, countOf(calls, start));

  // A hint raised while the switch is off is handled, and not shown later
  // in the same period.
  PushVendorSettings(R"({"streamsave_alerts": 0})");
  service_.PushEvent("report_streaming_stats", statsReport(streams, R"("badCpu":true)"));
  // The round trip lets the badCpu report be handled while the switch is off. If the integer 0
  // were ignored as a switch value, the later cpu hint would be shown and the count below would be
  // 1.
  RoundTrip();
  PushVendorSettings(R"({"streamsave_alerts": true})");
  service_.PushEvent("report_streaming_stats", statsReport(streams, R"("badCpu":true)"));
  // The wait spans from the earlier mark, so cpu hints are counted over the whole period so far.
  EXPECT_EQ(0, countOf(CallsAfter(mark, 0), cpu));

  // The period ends ("systemHealth" is closed) and a new one shows both
  // hints again.
  service_.PushEvent("report_streaming_stats", statsReport("[]"));
  RoundTrip();
  // Waiting for "systemHealth" to close puts the new mark after the old period has ended.
  EXPECT_TRUE(RunMainLoopUntil([] { return !NotificationManager::GetInstance()->IsShown("systemHealth"); }));
  mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_streaming_stats",
                     statsReport(streams, R"("badLoss":true,"badCpu":true)"));
  calls = CallsAfter(mark, 0);
  EXPECT_EQ(1, countOf(calls, loss));
  EXPECT_EQ(1, countOf(calls, cpu));
}

TEST_F(BraidnetNotificationsTest, SatelliteLinkErrorShownAndClosed) {
  // Builds a single Ethernet network with the given isp and isp_stats; both are spliced in raw, as
  // in statsReport.
  auto networks = [](const std::string& isp, const std::string& stats) {
    return parseJson(R"([{"guid":"{a}","name":"Dish","type":"Ethernet","isp":")" + isp +
                     R"(","isp_stats":)" + stats + "}]");
  };
  // The raised alert uses the upper-case key "ALERTS". Wrong-shaped or hidden entries under
  // "alerts" do not count.
  const std::string raised = R"({"ALERTS":{"motors":{"value":true,"show_to_user":true}}})";
  const std::string title = tr("DESKTOPUI.NOTIFICATIONS.STARLINKERROR.TITLE");
  std::shared_ptr<NotificationManager> manager = NotificationManager::GetInstance();
  Make();

  // Lower case, a hidden alert, and alerts of the wrong shape do not count.
  size_t mark = daemon_.NotifyCalls().size();
  service_.PushEvent("report_networks", networks("starlink", raised));
  service_.PushEvent("report_networks", networks("Starlink", R"({"alerts":{"a":{"value":true,"show_to_user":false}}})"));
  service_.PushEvent("report_networks", networks("Starlink", R"({"alerts":"yes"})"));
  service_.PushEvent("report_networks", networks("Starlink", R"({"alerts":{"a":{"value":"true","show_to_user":true}}})"));
  // A network with no isp_stats at all does not count either.
  service_.PushEvent("report_networks", parseJson(R"([{"guid":"{b}","isp":"Starlink"}])"));
  EXPECT_TRUE(CallsAfter(mark, 0).empty());

  // Shown once while it holds, closed by the next report without it.
  service_.PushEvent("report_networks", networks("Starlink Business", raised));
  // The list-shaped alerts report keeps the error shown without a second Notify.
  service_.PushEvent("report_networks", networks("Starlink Business", R"({"alerts":[{"value":true,"show_to_user":true}]})"));
  std::vector<NotifyCall> calls = CallsAfter(mark, 0);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(title, calls[0].summary);
  EXPECT_TRUE(manager->IsShown("starlink_error"));
  service_.PushEvent("report_networks", networks("Starlink Business", R"({"alerts":{}})"));
  EXPECT_TRUE(RunMainLoopUntil([&] { return !manager->IsShown("starlink_error"); }));
  // Exactly one close call shows that the empty alerts object closed the notice through the
  // daemon.
  EXPECT_EQ(1u, daemon_.CloseCalls().size());

  // The switch off closes a shown error at the next report.
  service_.PushEvent("report_networks", networks("Starlink", raised));
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager->IsShown("starlink_error"); }));
  PushVendorSettings(R"({"starlink_alerts": false})");
  service_.PushEvent("report_networks", networks("Starlink", raised));
  // The error closes even though this report still carries the raised alert.
  EXPECT_TRUE(RunMainLoopUntil([&] { return !manager->IsShown("starlink_error"); }));
}

// Wrong-typed switches keep their value; reports that are not what they
// should be change nothing and stop nothing.
TEST_F(BraidnetNotificationsTest, BadReportsKeepTheState) {
  // Counts the component's log lines. At least two of the six switch values must log "is not a
  // bool".
  testing_util::LogCollector log;
  Make();
  for (const char* settings : {R"({"connect_alerts": "false"})", R"({"connect_alerts": {}})",
                               R"({"connect_alerts": null})", R"(["connect_alerts", false])",
                               R"("off")", R"({"connect_alerts": [false]})"}) {
    service_.PushEvent("report_vendor_local_settings", parseJson(settings));
  }
  // Streams as an object, a top-level array, networks as an object, a numeric isp and a string
  // state are all wrong-shaped. The connect notice that follows shows the subscriptions kept
  // delivering.
  service_.PushEvent("report_streaming_stats", parseJson(R"({"streams": {"name": "x"}})"));
  service_.PushEvent("report_streaming_stats", parseJson(R"([1, 2])"));
  service_.PushEvent("report_networks", parseJson(R"({"isp": "Starlink"})"));
  service_.PushEvent("report_networks", parseJson(R"([{"isp": 5, "isp_stats": []}])"));
  service_.PushEvent("report_current_state", parseJson(R"({"state": "6"})"));
  RoundTrip();
  EXPECT_GE(log.Count("is not a bool"), 2);

  // The connect switch is still on.
  const size_t mark = daemon_.NotifyCalls().size();
  // States 2 then 6 must post the connect notice, which the "switch off" case shows is held back
  // while connect_alerts is off.
  service_.SetState(2);
  service_.SetState(6);
  std::vector<NotifyCall> calls = CallsAfter(mark, 1);
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(tr("DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE"), calls[0].summary);
}

TEST_F(BraidnetNotificationsTest, LanguageFromTheServiceIsAppliedAndSaved) {
  Make();
  // Starts from the service's current connection-settings report and changes only "language", so
  // the rest of the report stays as the service sends it.
  auto pushLanguage = [&](const Json::Value& language) {
    Json::Value settings = service_.Report("report_connection_settings");
    settings["language"] = language;
    service_.PushEvent("report_connection_settings", settings);
    RoundTrip();
  };
  pushLanguage("de");
  EXPECT_EQ("de", savedLanguage());
  // The changed title shows the language reached Translate, not only the saved settings.
  EXPECT_EQ("Braidnet ist verbunden", tr("DESKTOPUI.NOTIFICATIONS.CONNECT.TITLE"));
  // An empty code is no language.
  pushLanguage("");
  // A non-string language is likewise ignored.
  pushLanguage(Json::Value(Json::objectValue));
  EXPECT_EQ("de", savedLanguage());
  pushLanguage("en");
  EXPECT_EQ("en", savedLanguage());
}

TEST_F(BraidnetNotificationsTest, DestroyedBeforeInitMakesNoSubscription) {
  // The worker is busy; the component is made and destroyed meanwhile.
  ThreadedMessageHandlerProxy::SetInstallTimeoutForTesting(50);
  rtc::Event release;
  // This task occupies the worker, so anything the component queues there waits behind it until
  // release is set.
  worker_->PostTask(RTC_FROM_HERE, [&] { release.Wait(rtc::Event::kForever); });
  notifications_ = std::make_unique<BraidnetNotifications>(client_, worker_, kConnectDelayMs,
                                                           kStreamDelayMs);
  notifications_.reset();
  release.Set();
  ThreadedMessageHandlerProxy::SetInstallTimeoutForTesting(5000);
  // Whatever the worker had queued has run.
  rtc::Event drained;
  // A task posted now runs after every earlier worker task, so once it fires, whatever the
  // component queued has run.
  worker_->PostTask(RTC_FROM_HERE, [&] { drained.Set(); });
  ASSERT_TRUE(drained.Wait(WaitBoundMs(5000)));
  RoundTrip();
  // No request_networks and no request_current_state at the service means init subscribed to
  // nothing.
  EXPECT_TRUE(service_.RequestsNamed("request_networks").empty());
  EXPECT_TRUE(service_.RequestsNamed("request_current_state").empty());
}

TEST_F(BraidnetNotificationsTest, DestroyedWhileTheServiceFloodsReturnsPromptly) {
  Make();
  service_.StartFlood("report_streaming_stats",
                      statsReport("[" + activeStream("Cam") + "]", R"("badLoss":true)"));
  service_.PushEvent("report_current_state", parseJson(R"({"state": 6})"));
  // The 100 ms gives the flood and the state report time to reach the component before destruction
  // starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  notifications_.reset();
  // Destruction must finish within a scaled 2 s bound while the flood goes on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(WaitBoundMs(2000)));
  service_.StopFlood();
}

// Destroyed while Init subscribes: the reports its subscriptions deliver
// meanwhile (busy states and streams starting and ending, each of which
// clears pending notices) find the proxy gone and post nothing.
struct HeldCallback {
  // Exchanged to false on use, so only the first delivery after arming blocks. entered tells the
  // test the callback is holding; release lets it return.
  std::atomic<bool> armed{false};
  rtc::Event entered;
  rtc::Event release;
};

TEST_F(BraidnetNotificationsTest, DestroyedWhileInitSubscribesPostsNothing) {
  // The round trip confirms the client is connected before the subscriptions start.
  RoundTrip();  // connected
  const Json::Value reports[] = {statsReport("[" + activeStream("Cam") + "]"), statsReport("[]")};
  service_.SetReport("report_streaming_stats", reports[0]);
  service_.SetState(braidnetsdk::CONNECTING, false);
  // A callback of the test's own that holds the client's handler lock, so
  // that Init, once begun, waits in its first subscription.
  HeldCallback held;
  const braidnetsdk::JsonTextResult subscription = braidnetsdk::RequestVendorLocalSettings(
      client_.get(),
      [](void* data, braidnetsdk::JsonTextResult) {
        auto* held = static_cast<HeldCallback*>(data);
        // The pusher sends vendor settings every round, but the exchange lets only one of those
        // deliveries block.
        if (held->armed.exchange(false)) {
          held->entered.Set();
          held->release.Wait(rtc::Event::kForever);
        }
        return true;
      },
      &held);
  std::atomic<bool> pushing{true};
  // Every millisecond the pusher alternates one and zero streams, two busy states and two vendor
  // settings. Reports therefore keep arriving while init subscribes and the destructor waits.
  std::thread pusher([&] {
    for (int n = 0; pushing; ++n) {
      service_.PushEvent("report_streaming_stats", reports[n % 2]);
      service_.SetState(n % 2 ? braidnetsdk::CONNECTING : braidnetsdk::DISCONNECTING);
      service_.PushEvent("report_vendor_local_settings",
                         parseJson(n % 2 ? R"({"connect_alerts": true})" : "{}"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Armed only after the pusher runs, so its next vendor settings delivery blocks in the callback
  // and sets entered.
  held.armed = true;
  ASSERT_TRUE(held.entered.Wait(WaitBoundMs(5000)));
  notifications_ = std::make_unique<BraidnetNotifications>(client_, worker_, kConnectDelayMs,
                                                           kStreamDelayMs);
  // Init waits in its first subscription by then, and the destructor for
  // Init; the reports then reach the subscriptions Init makes before it
  // finds the destructor begun.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Destroyed on its own thread, because the destructor waits for init, which cannot go on until
  // release is set.
  std::thread destroying([&] { notifications_.reset(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Releasing the callback lets init continue, find the destructor begun, and lets the destroying
  // thread finish.
  held.release.Set();
  destroying.join();
  pushing = false;
  pusher.join();
  // held is a local, so the test's subscription is removed before held goes out of scope and the
  // client can no longer call the callback with its address.
  braidnetsdk::Unsubscribe(client_.get(), subscription.subscriptionId);
  EXPECT_EQ(nullptr, notifications_);
}

}  // namespace
