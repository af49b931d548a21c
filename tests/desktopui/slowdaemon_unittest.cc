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
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktopui/braidnetmessagehandler.h"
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
#include "translations/desktopuitranslations.h"

namespace {

using notification_test::RunMainLoopUntil;

// Each show and close is answered this late; the figure the program is held
// to (4 s) is the end-to-end test's, this keeps the test short.
constexpr int kDelayMs = 500;
// The longest the main loop may go without a turn.
constexpr double kMaxStallMs = 100;

std::vector<std::string> recordedLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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
    const std::string script = BRAIDNET_SOURCE_DIR "/tests/notification/slownotificationdaemon.py";
    const std::string delay = std::to_string(kDelayMs);
    const char* argv[] = {"/usr/bin/python3", script.c_str(), "--delay-ms", delay.c_str(),
                          "--record", record_.c_str(), nullptr};
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT,
                              nullptr, nullptr, &daemonPid_, nullptr));
    ASSERT_TRUE(notification_test::WaitForNotificationDaemon(true));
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
    if (daemonPid_ > 0) kill(daemonPid_, SIGTERM);
    g_spawn_close_pid(daemonPid_);
    remove(record_.c_str());
    rmdir(dir_.c_str());
  }

  void PushPairRequest(int n) {
    Json::Value peer(Json::objectValue);
    peer["uuid"] = "peer-" + std::to_string(n);
    peer["display_name"] = "Peer " + std::to_string(n);
    service_.PushEvent("report_networkshare_auth_request", peer);
  }

  std::string dir_;
  std::string record_;
  GPid daemonPid_ = 0;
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
      [&] {
        const std::vector<std::string> lines = recordedLines(record_);
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                 return line.compare(0, 6, "close ") == 0;
               }) == 7;
      },
      30 * kDelayMs));
  EXPECT_LT(probe.longestMs(), kMaxStallMs);

  const std::vector<std::string> lines = recordedLines(record_);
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
  EXPECT_EQ(14u, lines.size()) << "the repeated request showed nothing";
}

}  // namespace
