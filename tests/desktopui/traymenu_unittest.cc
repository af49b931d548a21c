// The tray menu as the application builds it, on a private session bus,
// following the stand-in service on a port of its own.

#include "desktopui/traymenu.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/activation.h"
#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/statemanager.h"
#include "desktopui/traymenuitem.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/iwebwindow.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "sdk/braidnetsdk.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/fakepagewindow.h"
#include "tests/desktopui/standinrequests.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"
#include "tests/tray/menulayout.h"
#include "tests/tray/trayfixture.h"
#include "translations/desktopuitranslations.h"

namespace {

using desktopui_test::compactRequest;

using notification_test::DrainMainLoop;
using notification_test::RunMainLoopUntil;
using tray_test::getLayout;
using tray_test::kItemInterface;
using tray_test::kItemPath;
using tray_test::Layout;
using tray_test::sendEvent;

// Menu ids of the six items.
enum : int32_t { kShow = 1, kConnect, kDisconnect, kGenerateLogs, kExitStopService, kExit };

// What the exit actions did, in order.
struct Steps {
  std::mutex mutex;
  std::vector<std::string> done;
  // Locks, so steps recorded from different threads land in one order.
  void Add(const std::string& step) {
    std::lock_guard<std::mutex> lock(mutex);
    done.push_back(step);
  }
};

class RecordingApp : public ISingletonApp {
 public:
  explicit RecordingApp(Steps* steps) : steps(steps) {}
  // Runs nothing; the tests only look at Quit.
  int Run(int, char**) override { return 0; }
  void Quit() override { steps->Add("quit"); }
  Steps* steps;
};

// A window without a toolkit that also records its closing and its themes.
class RecordingWindow : public desktopui_test::FakePageWindow {
 public:
  explicit RecordingWindow(Steps* steps) : steps(steps) {}
  void Close() override { steps->Add("close"); }
  void SetTheme(int theme) override {
    themes.push_back(theme);
    // Records the calling thread so ThemeReachesTheWindowOnTheMainThread can check where each
    // theme arrived.
    themeThreads.push_back(std::this_thread::get_id());
  }

  Steps* steps;
  std::vector<int> themes;
  std::vector<std::thread::id> themeThreads;
};

class TrayMenuTest : public ::testing::Test {
 protected:
  // Registered once for the suite, before any SetUp builds the tray.
  static void SetUpTestSuite() { RegisterDesktopUiTranslations(); }

  void SetUp() override {
    // The private bus must exist before the client, the tray and the service connect, so that none
    // of them reaches the machine's own session bus.
    ASSERT_TRUE(notification_test::UsePrivateSessionBus());
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(service.Start());
    Json::Value server = service.Report("report_connected_server");
    // Setting the server's display name before the client exists means the Connected title always
    // carries "Frankfurt #12".
    server["displayName"] = "Frankfurt #12";
    service.SetReport("report_connected_server", server);
    // The client is made only after the service has started, on the port that service listens on.
    ctx.sdkClient = sdktest::MakeClient(service.port(), braidnetsdk::ClientTuning());
    ctx.app = std::make_shared<RecordingApp>(&steps);
    makeConnectionItems(ctx);
    makeTrayWithMenu(ctx, [this] { onTrayShow(ctx); });
    // Waits for the tray's bus name, so each test starts with the menu already exported.
    ASSERT_TRUE(client.WaitForName(tray_test::TrayBusName(), true));
  }

  void TearDown() override {
    // Only the logs test creates a worker thread; it is stopped before the components it serves
    // are released.
    if (ctx.workerThread) ctx.workerThread->Stop();
    releaseComponents(ctx);
  }

  // Commands go to a recorder instead of the shell.
  void RecordCommands() {
    // Each command is recorded instead of run, reported as exit code 0 with empty output.
    braidnet::SysCommandExec::SetCommandHookForTesting([this](const std::string& command, int* exitCode) {
      std::lock_guard<std::mutex> lock(commandsMutex);
      commands.push_back(command);
      if (exitCode) *exitCode = 0;
      return std::string();
    });
    braidnet::SysCommandExec::Start(nullptr, "");
  }

  // Waits for the commands started so far; returns them.
  std::vector<std::string> StopRecordingCommands() {
    // What was queued runs first: the stop itself drops what is still
    // queued, as at the program's end.
    rtc::Event reached;
    // This task is queued behind the commands already started, so once it runs they have all
    // reached the hook.
    braidnet::SysCommandExec::CommandThread()->PostTask(RTC_FROM_HERE,
                                                        [&reached] { reached.Set(); });
    EXPECT_TRUE(reached.Wait(30000));
    braidnet::SysCommandExec::Stop();
    // Removes the hook so that later tests run commands normally.
    braidnet::SysCommandExec::SetCommandHookForTesting(nullptr);
    std::lock_guard<std::mutex> lock(commandsMutex);
    return commands;
  }

  // The managers, as the activation makes them, once the first answers to
  // their requests have been handled.
  void FollowTheService() {
    makeStartupConnectionManager(ctx);
    makeStateManager(ctx);
    // A completed round trip means the answers to the managers' first requests, sent earlier, have
    // been handled.
    ASSERT_TRUE(desktopui_test::serviceRoundTrip(ctx.sdkClient.get()));
  }

  std::string Title() { return client.Print(kItemPath, kItemInterface, "Title"); }

  // Waits until the menu's entry |id| reads |label| and is |enabled|.
  bool EntryBecomes(int32_t id, const std::string& label, bool enabled) {
    return RunMainLoopUntil([&] {
      const Layout layout = getLayout(client);
      // A shorter list means the menu has not been built yet, so the wait goes on; ids count from
      // 1 while entries count from 0.
      if (layout.entries.size() < static_cast<size_t>(id)) return false;
      const tray_test::Entry& entry = layout.entries[id - 1];
      return entry.label == label && entry.enabled == enabled;
    });
  }

  Steps steps;
  std::mutex commandsMutex;
  std::vector<std::string> commands;
  tray_test::TrayClient client;
  standin::StandinService service;
  AppContext ctx;
};

TEST(TrayTitleTest, StateNamesInTitleCase) {
  struct Case {
    const char* name;
    const char* title;
  } cases[] = {
      {"LOGGED_OUT", "Logged Out"}, {"AUTO_CONNECTING", "Auto Connecting"},
      {"OVERLIMIT", "Overlimit"},   {"UNKNOWN", "Unknown"},
      {"", ""},                     {"__a_b", "  A B"},
  };
  // Underscores become spaces and each word becomes capitalised lower case; the empty name stays
  // empty, and "__a_b" keeps its two leading spaces.
  for (const Case& c : cases) EXPECT_EQ(titleCaseStateName(c.name), c.title) << c.name;
}

TEST(TrayTitleTest, TitleByStateWithTheServerWhenConnected) {
  braidnetsdk::ServerInfo server;
  snprintf(server.displayName, sizeof(server.displayName), "%s", "Frankfurt #12");
  const char* titles[] = {"Braidnet Logged Out",   "Braidnet Logging In",
                          "Braidnet Logged In",    "Braidnet Auto Connecting",
                          "Braidnet Connecting",   "Braidnet Disconnecting",
                          "Braidnet Connected\r\nFrankfurt #12", "Braidnet Overlimit",
                          "Braidnet Unknown",      "Braidnet Unknown"};
  // States 8 and 9 both read as Unknown; only state 6, Connected, adds a CRLF and the server's
  // display name.
  for (int32_t state = 0; state <= 9; ++state) {
    EXPECT_EQ(trayTitleForState(state, server), titles[state]) << state;
  }
}

TEST_F(TrayMenuTest, MenuHoldsTheSixItemsInOrder) {
  // Made, then announced once.
  ASSERT_TRUE(RunMainLoopUntil([&] { return getLayout(client).revision == 2u; }));
  const Layout layout = getLayout(client);
  const char* labels[] = {"Show", "Connect", "Disconnect", "Generate Logs",
                          "Exit and Stop Service", "Exit"};
  ASSERT_EQ(layout.entries.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(layout.entries[i].label, labels[i]);
    // Connect and Disconnect wait for the service's state.
    EXPECT_EQ(layout.entries[i].enabled, i + 1 != kConnect && i + 1 != kDisconnect) << labels[i];
  }
  // Print returns the variant's text form, hence the single quotes; with no state known yet the
  // title is the bare name.
  EXPECT_EQ(Title(), "'Braidnet'");
  // Nothing is known of the service yet.
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui-inactive'");
  // Clicks on the disabled items do nothing.
  EXPECT_TRUE(sendEvent(client, kConnect, "clicked"));
  EXPECT_TRUE(sendEvent(client, kDisconnect, "clicked"));
}

TEST_F(TrayMenuTest, ConnectAndDisconnectFromTheMenu) {
  FollowTheService();
  ASSERT_TRUE(EntryBecomes(kConnect, "Connect", true));
  EXPECT_EQ(Title(), "'Braidnet Logged In'");
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui-inactive'");
  const uint32_t revision = getLayout(client).revision;
  // Baselines, so the checks after connecting can show the layout was announced again.
  const size_t layoutSignals = client.SignalArgs("LayoutUpdated").size();

  ASSERT_TRUE(sendEvent(client, kConnect, "clicked"));
  ASSERT_TRUE(service.WaitForRequests("server_auto_connect", 1, 5000));
  // compactRequest gives the request's JSON in compact form: the command, its arguments and the
  // sender tag.
  EXPECT_EQ(compactRequest(service, "server_auto_connect"), R"(["server_auto_connect",{"server":"auto"},"braidnet_sdk"])");
  // The stand-in connects: state 4, the server, state 6.
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Connected\\r\\nFrankfurt #12'"; }));
  ASSERT_TRUE(EntryBecomes(kDisconnect, "Disconnect", true));
  EXPECT_FALSE(getLayout(client).entries[kConnect - 1].enabled);
  EXPECT_GT(getLayout(client).revision, revision);
  EXPECT_GT(client.SignalArgs("LayoutUpdated").size(), layoutSignals);
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui'");
  // Each announcement carries the next revision.
  const std::vector<std::string> announced = client.SignalArgs("LayoutUpdated");
  for (size_t i = 1; i < announced.size(); ++i) {
    unsigned previous = 0, next = 0;
    int parent = -1;
    // Each LayoutUpdated carries (revision, parent): for example "(5, 0)" followed by "(6, 0)"
    // passes, while a skipped revision or a parent other than 0 fails.
    ASSERT_EQ(sscanf(announced[i - 1].c_str(), "(%u, %d)", &previous, &parent), 2);
    ASSERT_EQ(sscanf(announced[i].c_str(), "(%u, %d)", &next, &parent), 2);
    EXPECT_EQ(next, previous + 1);
    EXPECT_EQ(parent, 0);
  }

  ASSERT_TRUE(sendEvent(client, kDisconnect, "clicked"));
  ASSERT_TRUE(service.WaitForRequests("server_disconnect", 1, 5000));
  EXPECT_EQ(compactRequest(service, "server_disconnect"),
            R"(["server_disconnect",{"extendedDisconnectReason":"desktop_disconnect"},"braidnet_sdk"])");
  EXPECT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Logged In'"; }));
  EXPECT_TRUE(EntryBecomes(kConnect, "Connect", true));
}

TEST_F(TrayMenuTest, StatesSetTheItemsAndTheIcon) {
  FollowTheService();
  struct Case {
    int32_t state;
    bool connect, disconnect;
    const char* icon;
  } cases[] = {
      {braidnetsdk::LOGGED_OUT, false, false, "'quillmarsh-braidnetui-inactive'"},
      {braidnetsdk::DISCONNECTING, false, false, "'quillmarsh-braidnetui'"},
      {braidnetsdk::CONNECTING, false, true, "'quillmarsh-braidnetui-inactive'"},
      {braidnetsdk::OVERLIMIT, false, true, "'quillmarsh-braidnetui-killswitch'"},
      {12, false, true, "'quillmarsh-braidnetui-inactive'"},  // shown as "UNKNOWN"
      {braidnetsdk::LOGGED_IN, true, false, "'quillmarsh-braidnetui-inactive'"},
  };
  for (const Case& c : cases) {
    service.SetState(c.state);
    const std::string title =
        "'" + trayTitleForState(c.state, braidnetsdk::ServerInfo()) + "'";
    ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == title; })) << c.state << " " << Title();
    const Layout layout = getLayout(client);
    EXPECT_EQ(layout.entries[kConnect - 1].enabled, c.connect) << c.state;
    EXPECT_EQ(layout.entries[kDisconnect - 1].enabled, c.disconnect) << c.state;
    EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), c.icon) << c.state;
  }
  // The kill switch while logged in.
  Json::Value privacy = service.Report("report_privacy_settings");
  privacy["killswitch"] = true;
  service.PushEvent("report_privacy_settings", privacy);
  EXPECT_TRUE(RunMainLoopUntil([&] {
    return client.Print(kItemPath, kItemInterface, "IconName") == "'quillmarsh-braidnetui-killswitch'";
  }));
}

// A burst of state reports while the main loop is busy leaves one waiting
// update of each kind: afterwards the tray answers at once and shows the
// last state.
TEST_F(TrayMenuTest, ABurstOfStateReportsLeavesOneUpdateOfEachKind) {
  FollowTheService();
  DrainMainLoop();
  // Draining, then reading the layout, lets earlier signals arrive, so the baseline counts are
  // complete.
  getLayout(client);
  const size_t titles = client.SignalArgs("NewTitle").size();
  const size_t layouts = client.SignalArgs("LayoutUpdated").size();
  constexpr int kReports = 100000;
  for (int i = 0; i < kReports; ++i) {
    // Even i gives CONNECTED and odd i gives LOGGED_IN; the last report, i = 99999, is odd, hence
    // the expected Logged In title.
    service.SetState(i % 2 ? braidnetsdk::LOGGED_IN : braidnetsdk::CONNECTED);
  }
  // Every report handled; the main loop has not run meanwhile.
  bool handled = false;
  // Up to 12 attempts give the client time to work through the backlog; one success means every
  // report sent before it has been handled.
  for (int tries = 0; tries < 12 && !handled; ++tries) {
    handled = desktopui_test::serviceRoundTrip(ctx.sdkClient.get());
  }
  ASSERT_TRUE(handled);

  const auto start = std::chrono::steady_clock::now();
  const std::string title = Title();
  const auto readMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  // Stored as a property in the test's result output, so the read time can be seen on every run.
  RecordProperty("title_read_ms", static_cast<int>(readMs));
  EXPECT_EQ(title, "'Braidnet Logged In'");
  // A fast read shows the burst did not leave a backlog of updates for the main loop to run first.
  EXPECT_LT(readMs, 1000);
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui-inactive'");
  EXPECT_TRUE(getLayout(client).entries[kConnect - 1].enabled);
  DrainMainLoop();
  getLayout(client);  // signals sent before its reply have arrived
  // The whole burst produces just one new title and one layout announcement.
  EXPECT_EQ(client.SignalArgs("NewTitle").size(), titles + 1);
  EXPECT_EQ(client.SignalArgs("LayoutUpdated").size(), layouts + 1);
}

TEST_F(TrayMenuTest, ServiceGoneShowsUnknownAndBackShowsItsStateAgain) {
  FollowTheService();
  service.SetState(braidnetsdk::CONNECTED);
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Connected\\r\\nFrankfurt #12'"; }));
  // A number the table does not hold is no state, whatever its low bits.
  service.SendText(R"(["report_current_state",{"state":4294967302}])");
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Unknown'"; })) << Title();
  service.SetState(braidnetsdk::CONNECTED);
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Connected\\r\\nFrankfurt #12'"; }));

  service.Stop();
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Unknown'"; })) << Title();
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui-inactive'");
  const Layout layout = getLayout(client);
  EXPECT_FALSE(layout.entries[kConnect - 1].enabled);
  // With the service gone the state is unknown, and the items follow the same rule as state 12
  // above.
  EXPECT_TRUE(layout.entries[kDisconnect - 1].enabled);

  // Starting the service again must bring back its state, with no new client made.
  ASSERT_TRUE(service.Start());
  ASSERT_TRUE(RunMainLoopUntil([&] { return Title() == "'Braidnet Connected\\r\\nFrankfurt #12'"; })) << Title();
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "IconName"), "'quillmarsh-braidnetui'");
}

TEST_F(TrayMenuTest, ExitLabelFollowsTheConnectionAndDisconnectOnExit) {
  FollowTheService();
  ASSERT_TRUE(EntryBecomes(kConnect, "Connect", true));
  EXPECT_EQ(getLayout(client).entries[kExit - 1].label, "Exit");
  service.SetState(braidnetsdk::CONNECTED);
  EXPECT_TRUE(EntryBecomes(kExit, "Exit and Stay Connected", true));
  Json::Value settings = service.Report("report_connection_settings");
  settings["disconnect_on_exit"] = true;
  service.PushEvent("report_connection_settings", settings);
  EXPECT_TRUE(EntryBecomes(kExit, "Disconnect and Exit", true));
  service.SetState(braidnetsdk::OVERLIMIT);
  // Leaving the connection returns the label to Exit, even with disconnect_on_exit still set.
  service.SetState(braidnetsdk::LOGGED_IN);
  EXPECT_TRUE(EntryBecomes(kExit, "Exit", true));
}

TEST_F(TrayMenuTest, ExitClosesTheWindowHidesTheTrayAndQuits) {
  // The window is set after SetUp, so the exit action finds it at the time of the click.
  ctx.mainWindow = std::make_shared<RecordingWindow>(&steps);
  ASSERT_TRUE(sendEvent(client, kExit, "clicked"));
  // The window must close before the app quits.
  EXPECT_EQ(steps.done, (std::vector<std::string>{"close", "quit"}));
  // Passive hides the tray, and the change is announced by a NewStatus signal.
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Status"), "'Passive'");
  EXPECT_TRUE(client.WaitForSignals("NewStatus", 1));
}

TEST_F(TrayMenuTest, ExitAndStopServiceStopsTheServiceAndExits) {
  RecordCommands();
  // Clears the flag first, so the check below reflects only this click.
  setDidStopService(false);
  ASSERT_TRUE(sendEvent(client, kExitStopService, "clicked"));
  EXPECT_TRUE(getDidStopService());
  EXPECT_EQ(steps.done, std::vector<std::string>{"quit"});
  EXPECT_EQ(client.Print(kItemPath, kItemInterface, "Status"), "'Passive'");
  // The stop command is the only command run.
  EXPECT_EQ(StopRecordingCommands(), std::vector<std::string>{kServiceStopCommand});
}

TEST_F(TrayMenuTest, GenerateLogsRunsTheLogScriptWithoutAddressOrMessage) {
  RecordCommands();
  // Without the page-command handler the item does nothing.
  ASSERT_TRUE(sendEvent(client, kGenerateLogs, "clicked"));
  ctx.workerThread = rtc::Thread::Create();
  ctx.workerThread->Start();
  // TearDown stops this thread before releasing the components.
  ctx.messageHandler = std::make_shared<BraidnetMessageHandler>(ctx.sdkClient, ctx.workerThread);
  ASSERT_TRUE(sendEvent(client, kGenerateLogs, "clicked"));
  EXPECT_EQ(StopRecordingCommands(),
            std::vector<std::string>{std::string(BraidnetMessageHandler::kGenerateLogsScript) + "  -u"});
}

TEST_F(TrayMenuTest, ShowingTheWindowComesFromTheItemAndTheIcon) {
  auto window = std::make_shared<RecordingWindow>(&steps);
  ctx.mainWindow = window;
  testing_util::LogCollector logs;
  ASSERT_TRUE(sendEvent(client, kShow, "clicked"));
  // Activate with (0, 0) is a click on the icon itself; it and the Show item both log the line
  // counted below.
  GVariant* reply = client.Call(kItemPath, kItemInterface, "Activate", g_variant_new("(ii)", 0, 0), "()");
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_EQ(logs.Count("showing according to settings"), 2);
}

TEST_F(TrayMenuTest, ThemeReachesTheWindowOnTheMainThread) {
  auto window = std::make_shared<RecordingWindow>(&steps);
  ctx.mainWindow = window;
  FollowTheService();
  // The first report may come before the theme callback is set: the test
  // sends its own. A theme that is a text reads as 0.
  Json::Value theme(Json::objectValue);
  theme["theme"] = "dark";
  service.PushEvent("report_vendor_local_settings", theme);
  theme["theme"] = 2;
  service.PushEvent("report_vendor_local_settings", theme);
  ASSERT_TRUE(RunMainLoopUntil([&] { return !window->themes.empty() && window->themes.back() == 2; }));
  ASSERT_GE(window->themes.size(), 2u);
  // The entry before the last comes from the text "dark", which is read as 0.
  EXPECT_EQ(window->themes[window->themes.size() - 2], 0);
  // The test thread runs the main loop, so every SetTheme ran there.
  for (const std::thread::id& thread : window->themeThreads) EXPECT_EQ(thread, std::this_thread::get_id());
  const size_t shown = window->themes.size();

  // A theme still on its way when the state manager goes is dropped.
  theme["theme"] = 5;
  service.PushEvent("report_vendor_local_settings", theme);
  // After the round trip the client has handled the theme 5 report, so its update is waiting on
  // the main loop.
  ASSERT_TRUE(desktopui_test::serviceRoundTrip(ctx.sdkClient.get()));
  ctx.stateManager.reset();
  DrainMainLoop();
  // Resetting the state manager before the loop runs drops that update, and the count stays where
  // it was.
  EXPECT_EQ(window->themes.size(), shown);
}

}  // namespace
