// Pair requests and the page's notices beside a notification daemon that
// answers every show and close late: the GTK main loop, where both are
// handed to the notification manager and where clicks run, never waits for
// the daemon, and the daemon gets the shows in the order they were made,
// each close after its show.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/braidnetnotifications.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/sharingmanager.h"
#include "rtc_base/thread.h"
#include "sdk/braidnetsdk.h"
#include "sdk/translation.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/fakepagewindow.h"
#include "tests/desktopui/standinrequests.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/notification/stallprobe.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/sanitizerbuild.h"
#include "translations/desktopuitranslations.h"

namespace {

using notification_test::RunMainLoopUntil;
using testing_util::WaitBoundMs;

// Each show and close is answered this late; the figure the program is held
// to (4 s) is the end-to-end test's, this keeps the test short.
constexpr int kDelayMs = 500;
// The longest the main loop may go without a turn: half the daemon's
// delay, which any wait on the daemon exceeds, and far more than a busy
// machine holds a thread back. Not measured in a sanitizer build.
constexpr double kMaxStallMs = testing_util::SanitizerBuild() ? 1e9 : kDelayMs / 2;

// The line number of the first line beginning with |prefix| and holding
// |text|, or -1.
int lineOf(const std::vector<std::string>& lines, const std::string& prefix,
           const std::string& text = "") {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, prefix.size(), prefix) == 0 &&
        lines[i].find(text) != std::string::npos) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

class SlowDaemonTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterDesktopUiTranslations(); }

  void SetUp() override {
    ASSERT_TRUE(notification_test::UsePrivateSessionBus());
    char dir[] = "/tmp/braidnet-slowdaemon-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    dir_ = dir;
    record_ = dir_ + "/calls";
    ASSERT_TRUE(daemon_.Start({"--delay-ms", std::to_string(kDelayMs), "--record", record_}));
    initNativeNotifications();
    NotificationManager::GetInstance()->SetDefaultImage("");
    SetLanguage("en");
    ASSERT_TRUE(service_.Start());
    client_ = sdktest::MakeClient(service_.port(), braidnetsdk::ClientTuning());
    sharing_ = std::make_unique<SharingManager>(client_);
    ASSERT_TRUE(desktopui_test::serviceRoundTrip(client_.get()));  // subscribed
    Json::Value settings(Json::objectValue);
    settings["duoIncomingPairingRequests_alerts"] = true;
    service_.PushEvent("report_vendor_local_settings", settings);
    ASSERT_TRUE(desktopui_test::serviceRoundTrip(client_.get()));
    worker_->Start();
    page_ = std::make_unique<BraidnetMessageHandler>(nullptr, worker_);
    page_->window = std::make_shared<desktopui_test::FakePageWindow>();
  }

  void TearDown() override {
    page_.reset();
    worker_->Stop();
    sharing_.reset();
    client_.reset();
    NotificationManager::GetInstance()->CloseAll();
    NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000);
    daemon_.Stop();
    remove(record_.c_str());
    rmdir(dir_.c_str());
  }

  void PushPairRequest(int n) {
    Json::Value peer(Json::objectValue);
    peer["uuid"] = "peer-" + std::to_string(n);
    // Markup characters: the daemon is asked whether it takes body markup.
    peer["display_name"] = "Peer " + std::to_string(n) + " <&>";
    service_.PushEvent("report_networkshare_auth_request", peer);
  }

  std::string dir_;
  std::string record_;
  notification_test::ScriptNotificationDaemon daemon_;
  standin::StandinService service_;
  std::shared_ptr<braidnetsdk::SdkClient> client_;
  std::unique_ptr<SharingManager> sharing_;
  std::shared_ptr<rtc::Thread> worker_ = rtc::Thread::Create();
  std::unique_ptr<BraidnetMessageHandler> page_;
};

TEST_F(SlowDaemonTest, MainLoopKeepsTurningAndTheDaemonGetsEveryCallInOrder) {
  notification_test::StallProbe probe;
  auto manager = NotificationManager::GetInstance();
  for (int n = 1; n <= 4; ++n) PushPairRequest(n);
  // Handed over (and so counted as shown) long before the daemon answers.
  ASSERT_TRUE(RunMainLoopUntil([&] {
    for (int n = 1; n <= 4; ++n) {
      if (!manager->IsShown(std::string(kPairRequestNotificationId) + "peer-" + std::to_string(n))) {
        return false;
      }
    }
    return true;
  }));
  // A second request of a peer whose notice is on its way changes nothing.
  PushPairRequest(1);
  for (int n = 1; n <= 3; ++n) {
    const std::string id = std::to_string(n);
    page_->HandleMessage(R"({"cmd":"showNotification","data":{"id":"page)" + id +
                         R"(","title":"Page )" + id + R"("}})");
  }
  for (int n = 1; n <= 4; ++n) {
    Json::Value status(Json::objectValue);
    status["peerStatus"] = 2;
    status["uuid"] = "peer-" + std::to_string(n);
    service_.PushEvent("report_networksharing_peer_status_change", status);
  }
  for (int n = 1; n <= 3; ++n) {
    page_->HandleMessage(R"({"cmd":"hideNotification","data":{"id":"page)" + std::to_string(n) +
                         R"("}})");
  }
  // Seven shows and seven closes, one after another.
  ASSERT_TRUE(RunMainLoopUntil(
      [&] { return notification_test::CountRecorded(record_, "close ") == 7; },
      30 * kDelayMs));
  EXPECT_LT(probe.longestMs(), kMaxStallMs);

  const std::vector<std::string> lines = notification_test::RecordedLines(record_);
  const std::vector<std::string> shows = {"Peer 1", "Peer 2", "Peer 3", "Peer 4",
                                          "Page 1", "Page 2", "Page 3"};
  int previous = -1;
  for (size_t i = 0; i < shows.size(); ++i) {
    SCOPED_TRACE(shows[i]);
    const int show = lineOf(lines, "notify ", shows[i]);
    ASSERT_GT(show, previous) << "the shows in the order they were made";
    previous = show;
    const std::string daemonId = std::to_string(i + 1);
    EXPECT_EQ(lines[show].compare(0, 8 + daemonId.size(), "notify " + daemonId + " "), 0);
    EXPECT_GT(lineOf(lines, "close " + daemonId), show) << "closed after its show";
  }
  EXPECT_EQ(7u, notification_test::CountRecorded(record_, "notify "))
      << "the repeated request showed nothing";
  // Asked once, before the first show that needed it; the daemon does not
  // take markup, so the name reaches it as it came.
  EXPECT_EQ(1u, notification_test::CountRecorded(record_, "caps"));
  EXPECT_LT(lineOf(lines, "caps"), lineOf(lines, "notify ", "Peer 1"));
  EXPECT_NE(std::string::npos, lines[lineOf(lines, "notify ", "Peer 1")].find("\"Peer 1 <&>\""));
}

// The service's notices: the connect notice, a stream's start and its end,
// which replaces (closes) the start notice.
TEST_F(SlowDaemonTest, ServiceNoticesAndTheirClosesLeaveTheMainLoopTurning) {
  service_.SetState(2, false);
  const size_t subscribed = service_.RequestsNamed("request_networks").size();
  auto notices = std::make_unique<BraidnetNotifications>(client_, worker_, 1, 1);
  ASSERT_TRUE(service_.WaitForRequests("request_networks", subscribed + 1, WaitBoundMs(5000)));
  ASSERT_TRUE(desktopui_test::serviceRoundTrip(client_.get()));
  auto manager = NotificationManager::GetInstance();
  notification_test::StallProbe probe;

  service_.SetState(6);
  Json::Value stream(Json::objectValue);
  stream["name"] = "Cam <1> & 2";
  stream["active"] = true;
  Json::Value stats(Json::objectValue);
  stats["bonding_mode"] = "RD";
  stats["streams"].append(stream);
  service_.PushEvent("report_streaming_stats", stats);
  ASSERT_TRUE(RunMainLoopUntil([&] { return manager->IsShown("ui_streams"); }));
  stats["streams"] = Json::Value(Json::arrayValue);
  service_.PushEvent("report_streaming_stats", stats);
  ASSERT_TRUE(RunMainLoopUntil(
      [&] { return notification_test::CountRecorded(record_, "notify ") == 3; },
      30 * kDelayMs));
  EXPECT_LT(probe.longestMs(), kMaxStallMs);

  const std::vector<std::string> lines = notification_test::RecordedLines(record_);
  const int connected = lineOf(lines, "notify 1 ", "Connected");
  const int started = lineOf(lines, "notify 2 ", "Cam <1> & 2");
  const int ended = lineOf(lines, "notify 3 ", "Stream Complete");
  ASSERT_GE(connected, 0);
  ASSERT_GT(started, connected);
  EXPECT_GT(lineOf(lines, "close 2"), started);
  EXPECT_GT(ended, lineOf(lines, "close 2"));
  EXPECT_EQ(1u, notification_test::CountRecorded(record_, "caps"));
  notices.reset();
}

}  // namespace
