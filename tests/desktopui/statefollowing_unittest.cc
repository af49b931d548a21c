// The state manager and the start-up connection manager against the
// stand-in service on a port of their own.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "base/safejson.h"
#include "desktopui/directories.h"
#include "desktopui/startupconnectionmanager.h"
#include "desktopui/statemanager.h"
#include "desktopui/tray/itrayicon.h"
#include "sdk/braidnetsdk.h"
#include "sdk/locationnames.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/standinrequests.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"

namespace {

using desktopui_test::compactRequest;
using testing_util::WaitBoundMs;

using sdktest::Recorder;

// A state and the display text of the server handed with it.
using StateEntry = std::pair<int32_t, std::string>;

// A tray that records the icons it is given.
class RecordingTray : public ITrayIcon {
 public:
  void AddMenuItem(std::shared_ptr<TrayMenuItem>) override {}
  void SetIcon(const std::string& icon) override { icons.Add(icon); }
  void Hide() override {}

  Recorder<std::string> icons;
};

Json::Value parseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

// The stored "theme" of the UI settings.
Json::Value savedTheme() {
  Settings* settings = Settings::GetInstance(std::string(), std::string());
  rtc::CritScope lock(settings->GetLock());
  return settings->Get("theme");
}

class StateFollowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartupConnectionManager::ResetStartupConnectAttemptForTesting();
    ASSERT_TRUE(service.Start());
    client = sdktest::MakeClient(service.port(), braidnetsdk::ClientTuning());
  }

  void TearDown() override {
    startup.reset();
    manager.reset();
  }

  // Each manager is ready once the first answers to its requests have been
  // handled.
  void MakeStateManager() {
    manager = std::make_shared<StateManager>(client, tray);
    manager->SetStateCallback([this](int32_t state, braidnetsdk::ServerInfo server) {
      states.Add({state, braidnetsdk::ServerDisplayName(server)});
    });
    manager->SetThemeCallback([this](int theme) { themes.Add(theme); });
    manager->RequestCurrentState();
    RoundTrip();
  }

  void MakeStartupManager() {
    startup = std::make_shared<StartupConnectionManager>(client);
    startup->SetChangeCallback([this](bool flag) { changes.Add(flag); });
    RoundTrip();
  }

  // Pushes the connection settings with these members changed.
  void PushConnectionSettings(const Json::Value& changes) {
    Json::Value settings = service.Report("report_connection_settings");
    for (const std::string& name : changes.getMemberNames()) settings[name] = changes[name];
    service.SetReport("report_connection_settings", settings);
    service.PushEvent("report_connection_settings", settings);
  }

  void RoundTrip() { ASSERT_TRUE(desktopui_test::serviceRoundTrip(client.get())); }

  size_t RequestCount(const std::string& name) { return service.RequestsNamed(name).size(); }

  // Reports "startup_connect" on (with a change the test sees arrive) and
  // returns how many connect requests the service has got once the client
  // has handled the report.
  size_t ConnectsAfterAReportSaysYes() {
    const size_t seen = changes.size();
    PushConnectionSettings(parseJson(R"({"startup_connect": true, "disconnect_on_exit": true})"));
    EXPECT_TRUE(changes.WaitForCount(seen + 1));
    RoundTrip();
    return RequestCount("server_auto_connect");
  }

  standin::StandinService service;
  std::shared_ptr<braidnetsdk::SdkClient> client;
  std::shared_ptr<RecordingTray> tray = std::make_shared<RecordingTray>();
  Recorder<StateEntry> states;
  Recorder<int> themes;
  Recorder<bool> changes;
  std::shared_ptr<StateManager> manager;
  std::shared_ptr<StartupConnectionManager> startup;
};

TEST(TrayIconTest, IconByStateAndKillSwitch) {
  const std::string inactive = getInactiveIcon(), active = getActiveIcon(),
                    killswitch = getKillswitchIcon();
  struct Case {
    int32_t state;
    std::string off, on;  // the icon with the kill switch off and on
  } cases[] = {
      {braidnetsdk::LOGGED_OUT, inactive, killswitch},
      {braidnetsdk::LOGGING_IN, inactive, killswitch},
      {braidnetsdk::LOGGED_IN, inactive, killswitch},
      {braidnetsdk::AUTO_CONNECTING, inactive, killswitch},
      {braidnetsdk::CONNECTING, inactive, killswitch},
      {braidnetsdk::DISCONNECTING, active, active},
      {braidnetsdk::CONNECTED, active, active},
      {braidnetsdk::OVERLIMIT, killswitch, killswitch},
      {braidnetsdk::UNKNOWN, inactive, killswitch},
      {9, "", ""},  // leaves the icon as it is
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trayIconForState(c.state, false), c.off) << c.state;
    EXPECT_EQ(trayIconForState(c.state, true), c.on) << c.state;
  }
}

TEST_F(StateFollowingTest, TrayIconFollowsTheServiceStateAndKillSwitch) {
  MakeStateManager();
  // The first reports: logged in, kill switch off.
  ASSERT_TRUE(states.WaitForCount(1));
  ASSERT_TRUE(sdktest::Eventually([&] { return tray->icons.size() >= 2; }));
  EXPECT_EQ(tray->icons.values().back(), getInactiveIcon());

  Json::Value privacy = service.Report("report_privacy_settings");
  privacy["killswitch"] = true;
  service.PushEvent("report_privacy_settings", privacy);
  EXPECT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getKillswitchIcon(); }));
  service.SetState(braidnetsdk::CONNECTED);
  EXPECT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getActiveIcon(); }));
  service.SetState(braidnetsdk::OVERLIMIT);
  privacy["killswitch"] = false;
  service.PushEvent("report_privacy_settings", privacy);
  service.SetState(braidnetsdk::LOGGED_IN);
  EXPECT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getInactiveIcon(); }));
}

TEST_F(StateFollowingTest, ServiceGoneShowsUnknownUntilItReportsAgain) {
  MakeStateManager();
  Json::Value privacy = service.Report("report_privacy_settings");
  privacy["killswitch"] = true;
  service.SetReport("report_privacy_settings", privacy);
  service.PushEvent("report_privacy_settings", privacy);
  service.SetState(braidnetsdk::CONNECTED);
  ASSERT_TRUE(sdktest::Eventually([&] { return states.values().back().first == braidnetsdk::CONNECTED; }));
  ASSERT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getActiveIcon(); }));
  const size_t stateRequests = RequestCount("request_current_state");
  const size_t serverRequests = RequestCount("request_connected_server");
  const size_t privacyRequests = RequestCount("request_privacy_settings");

  // Gone: nothing it said holds, the kill switch included.
  service.Stop();
  ASSERT_TRUE(sdktest::Eventually([&] { return states.values().back().first == braidnetsdk::UNKNOWN; }));
  EXPECT_EQ(tray->icons.values().back(), getInactiveIcon());

  // Back: asked again, it is shown again.
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(sdktest::Eventually([&] { return states.values().back().first == braidnetsdk::CONNECTED; }));
  EXPECT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getActiveIcon(); }));
  EXPECT_TRUE(sdktest::Eventually([&] { return RequestCount("request_privacy_settings") == privacyRequests + 1; }));
  EXPECT_EQ(RequestCount("request_current_state"), stateRequests + 1);
  EXPECT_EQ(RequestCount("request_connected_server"), serverRequests + 1);
  service.SetState(braidnetsdk::LOGGED_IN);
  EXPECT_TRUE(sdktest::Eventually([&] { return tray->icons.values().back() == getKillswitchIcon(); }));
}

TEST_F(StateFollowingTest, StateCallbackGetsEveryStateWithTheLastServer) {
  Json::Value server = service.Report("report_connected_server");
  server["displayName"] = "Frankfurt #12";
  service.SetReport("report_connected_server", server);
  MakeStateManager();
  ASSERT_TRUE(sdktest::Eventually([&] {
    return !states.values().empty() && states.values().back().second == "Frankfurt #12";
  }));
  service.SetState(braidnetsdk::CONNECTED);
  EXPECT_TRUE(sdktest::Eventually([&] {
    return states.values().back() == StateEntry(6, "Frankfurt #12");
  }));
  // A new server is handed on with the state as it is.
  server["displayName"] = "Paris #3";
  service.PushEvent("report_connected_server", server);
  EXPECT_TRUE(sdktest::Eventually([&] {
    return states.values().back() == StateEntry(6, "Paris #3");
  }));
}

TEST_F(StateFollowingTest, StateBeforeAnyServerComesWithAnEmptyServer) {
  service.SetResponder("request_connected_server", nullptr);
  MakeStateManager();
  ASSERT_TRUE(states.WaitForCount(1));
  EXPECT_EQ(states.values()[0], StateEntry(2, ""));
}

TEST_F(StateFollowingTest, ThemeIsReadAsANumberAndSaved) {
  MakeStateManager();
  // A theme that is a text reads as 0. (The first report may come before the
  // theme callback is set: the test sends its own.)
  const size_t first = themes.size();
  service.PushEvent("report_vendor_local_settings", parseJson(R"({"theme": "dark"})"));
  ASSERT_TRUE(themes.WaitForCount(first + 1));
  EXPECT_EQ(themes.values()[first], 0);
  EXPECT_EQ(braidnet::json::asInt(savedTheme()), 0);

  // Payloads without a theme, or that are not objects, change nothing: each
  // is followed by a good report, which must be the next theme seen.
  const char* ignored[] = {R"({"accent": 4})", R"([{"theme": 5}])", R"("theme")", "null"};
  for (const char* payload : ignored) {
    const size_t before = themes.size();
    service.PushEvent("report_vendor_local_settings", parseJson(payload));
    service.PushEvent("report_vendor_local_settings", parseJson(R"({"theme": 3})"));
    ASSERT_TRUE(themes.WaitForCount(before + 1)) << payload;
    EXPECT_EQ(themes.values()[before], 3) << payload;
    RoundTrip();
  }
  EXPECT_EQ(braidnet::json::asInt(savedTheme()), 3);
  service.PushEvent("report_vendor_local_settings", parseJson(R"({"theme": 4294967297})"));
  EXPECT_TRUE(sdktest::Eventually([&] { return themes.values().back() == 1; }));
}

TEST_F(StateFollowingTest, ConnectAndDisconnectSendTheirRequests) {
  testing_util::LogCollector logs;
  MakeStateManager();
  manager->Connect();
  ASSERT_TRUE(service.WaitForRequests("server_auto_connect", 1, WaitBoundMs(5000)));
  EXPECT_EQ(compactRequest(service, "server_auto_connect"),
            R"(["server_auto_connect",{"server":"auto"},"braidnet_sdk"])");
  // The stand-in answers before the next step: connected, then logged in.
  ASSERT_TRUE(sdktest::Eventually([&] { return states.values().back().first == braidnetsdk::CONNECTED; }));
  manager->Disconnect();
  ASSERT_TRUE(service.WaitForRequests("server_disconnect", 1, WaitBoundMs(5000)));
  ASSERT_TRUE(sdktest::Eventually([&] { return states.values().back().first == braidnetsdk::LOGGED_IN; }));
  EXPECT_EQ(compactRequest(service, "server_disconnect"),
            R"(["server_disconnect",{"extendedDisconnectReason":"desktop_disconnect"},"braidnet_sdk"])");

  // A refused connect is logged; the answer may come after the manager.
  service.SetResponder("server_auto_connect", [](const Json::Value&) {
    return std::vector<Json::Value>{standin::MakeMessage("report_connect_error",
                                                         parseJson(R"({"type": 2, "msg": "no servers"})"))};
  });
  manager->Connect();
  manager.reset();
  EXPECT_TRUE(sdktest::Eventually([&] { return logs.Count("failed to connect : 2 : no servers") == 1; }));
}

TEST_F(StateFollowingTest, StartupConnectHappensOncePerProcess) {
  PushConnectionSettings(parseJson(R"({"startup_connect": true})"));
  MakeStartupManager();
  ASSERT_TRUE(service.WaitForRequests("server_auto_connect", 1, WaitBoundMs(5000)));
  EXPECT_EQ(compactRequest(service, "server_auto_connect"),
            R"(["server_auto_connect",{"server":"auto"},"braidnet_sdk"])");

  // More reports, a restarted service and a second manager send no more.
  for (int i = 0; i < 5; ++i) PushConnectionSettings(parseJson(R"({"startup_connect": true})"));
  ASSERT_TRUE(service.Restart());
  ASSERT_TRUE(service.WaitForOpenClients(1, WaitBoundMs(5000)));
  startup.reset();
  MakeStartupManager();
  EXPECT_EQ(ConnectsAfterAReportSaysYes(), 1u);
}

TEST_F(StateFollowingTest, FirstReportDecidesTheStartupConnect) {
  MakeStartupManager();
  EXPECT_EQ(ConnectsAfterAReportSaysYes(), 0u);
}

TEST_F(StateFollowingTest, DisconnectOnExitIsFollowedAndSentAtTheEnd) {
  MakeStartupManager();
  for (const char* flag : {"true", "true", "false", "false", "true"}) {
    PushConnectionSettings(parseJson(std::string(R"({"disconnect_on_exit": )") + flag + "}"));
  }
  ASSERT_TRUE(changes.WaitForCount(3));
  EXPECT_EQ(changes.values(), (std::vector<bool>{true, false, true}));

  // The destructor waits for the service's answer.
  service.SetState(braidnetsdk::CONNECTED, false);
  startup.reset();
  ASSERT_EQ(RequestCount("server_disconnect"), 1u);
  EXPECT_EQ(compactRequest(service, "server_disconnect"),
            R"(["server_disconnect",{"extendedDisconnectReason":"desktop_exit"},"braidnet_sdk"])");
  EXPECT_EQ(service.state(), braidnetsdk::LOGGED_IN);

  // Off: nothing is sent.
  MakeStartupManager();
  PushConnectionSettings(parseJson(R"({"disconnect_on_exit": false})"));
  RoundTrip();
  startup.reset();
  RoundTrip();
  EXPECT_EQ(RequestCount("server_disconnect"), 1u);
}

// The service gone at the end: the disconnect on exit gives up as soon as
// its port refuses, on a clock that never reaches the call's time-out.
TEST_F(StateFollowingTest, DisconnectOnExitDoesNotWaitForAServiceThatIsGone) {
  auto clock = std::make_shared<sdktest::FakeClock>();
  client = sdktest::MakeClient(service.port(), clock);
  MakeStartupManager();
  PushConnectionSettings(parseJson(R"({"disconnect_on_exit": true})"));
  ASSERT_TRUE(changes.WaitForCount(1));
  service.Stop();
  ASSERT_TRUE(sdktest::Eventually([&] { return !client->connection()->IsConnected(); }));

  testing_util::LogCollector logs;
  auto ending = std::async(std::launch::async, [this] { startup.reset(); });
  const bool ended = ending.wait_for(std::chrono::milliseconds(WaitBoundMs(5000))) == std::future_status::ready;
  if (!ended) clock->Advance(braidnetsdk::kDisconnectTimeoutMs + 1);  // lets the test end
  ending.get();
  EXPECT_TRUE(ended);
  EXPECT_EQ(logs.Count("failed to disconnect on exit : 3845 : Unable to connect"), 1);
}

TEST_F(StateFollowingTest, UnreadableConnectionSettingsChangeNothing) {
  testing_util::LogCollector logs;
  MakeStartupManager();
  service.SendText(R"(["report_connection_settings", {"disconnect_on_exit": tru)");
  service.SendText(R"(["report_connection_settings", [{"disconnect_on_exit": true}]])");
  service.SendText(R"(["report_connection_settings", "disconnect_on_exit"])");
  service.SendText(R"(["report_connection_settings", {"disconnect_on_exit": "yes"}])");
  PushConnectionSettings(parseJson(R"({"disconnect_on_exit": true})"));
  ASSERT_TRUE(changes.WaitForCount(1));
  EXPECT_EQ(changes.values(), std::vector<bool>{true});
  EXPECT_EQ(logs.Count("could not parse connection settings"), 1);
}

TEST_F(StateFollowingTest, ManagersComeAndGoWhileTheServiceFloods) {
  // The start-up connection manager may also disconnect on its way out.
  PushConnectionSettings(parseJson(R"({"disconnect_on_exit": true})"));
  Json::Value state(Json::objectValue);
  state["state"] = braidnetsdk::CONNECTED;
  service.StartFlood("report_current_state", state);
  // The callbacks take a lock of their own, as the shell's do.
  std::mutex shellMutex;
  for (int i = 0; i < 10; ++i) {
    MakeStateManager();
    manager->SetStateCallback([&](int32_t, braidnetsdk::ServerInfo) {
      std::lock_guard<std::mutex> lock(shellMutex);
    });
    MakeStartupManager();
    ASSERT_TRUE(sdktest::Eventually([&] { return tray->icons.size() > static_cast<size_t>(i); }));
    manager.reset();
    startup.reset();
  }
  service.StopFlood();
}

}  // namespace
