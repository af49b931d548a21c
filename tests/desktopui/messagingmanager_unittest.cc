// The in-app message feed against the stand-in service, the message server
// stand-in over HTTPS and the notification daemon stand-in on a private
// session bus. Delays are shortened or made distinct through the options;
// the clock is the test's.

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings.h"
#include "base/safejson.h"
#include "base/syscommandexec.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/buildconfig.h"
#include "desktopui/messagefeed.h"
#include "desktopui/messagingmanager.h"
#include "desktopui/notification/notificationmanager.h"
#include "desktopui/uisettings.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "sdk/settingscalls.h"
#include "standins/service/standinservice.h"
#include "tests/desktopui/messageserver.h"
#include "tests/notification/heldshows.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/shellrunner.h"
#include "tests/testing/tempdir.h"

namespace {

using braidnet::SysCommandExec;
using desktopui_test::MessageServer;
using notification_test::MockNotificationDaemon;
using notification_test::NotifyCall;
using sdktest::Recorder;

// Distinct delays that never fall due in a test: which one was posted tells
// the outcome of a pull.
constexpr int kPullDelay = 100000001;
constexpr int kRetryDelay = 100000002;
constexpr int kTestPullDelay = 100000003;
constexpr int kTestRetryDelay = 100000004;
constexpr int kCheckDelay = 100000005;
// The first pull after Init or a re-arm: at once. The page's callback is set
// before Init runs (options.showInWindow).
constexpr int kFirstPullDelay = 0;

constexpr time_t kStart = 1800000000;  // 2027-01-15T08:00:00

Json::Value parseJson(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(braidnet::json::parse(text, &value)) << text;
  return value;
}

std::string isoDate(time_t when) {
  char text[32];
  struct tm fields;
  gmtime_r(&when, &fields);
  strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

// A feed element that asks for a notification, without a start date.
Json::Value element(int64_t id, const std::string& tag, const std::string& topic = "marketing") {
  Json::Value e(Json::objectValue);
  e["id"] = static_cast<Json::Int64>(id);
  e["topic"] = topic;
  e["type"] = "notification-center";
  e["message"]["show_local_notification"] = true;
  e["message"]["content_tag"] = tag;
  e["message"]["title"] = "Title " + tag;
  e["message"]["subtitle"] = "Sub " + tag;
  return e;
}

Json::Value dated(Json::Value e, time_t start) {
  e["start_date"] = isoDate(start);
  return e;
}

std::string compact(const Json::Value& value) { return braidnet::json::write(value); }

// |count| due messages, ids 1 to |count|, titled "Title tN".
Json::Value dueFeed(int count) {
  Json::Value list(Json::arrayValue);
  for (int id = 1; id <= count; ++id) {
    list.append(dated(element(id, "t" + std::to_string(id)), kStart - 60));
  }
  return list;
}

size_t recordedCount() { return getMessagingShownIds().getMemberNames().size(); }

// One message server, notification daemon and private bus for all tests.
MessageServer* g_server = nullptr;
MockNotificationDaemon* g_daemon = nullptr;

// For a test that stops the daemon: a fresh one for the tests after it.
struct RestartDaemonAtEnd {
  ~RestartDaemonAtEnd() {
    g_daemon->Stop();
    EXPECT_TRUE(g_daemon->Start());
  }
};

class MessagingManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(notification_test::UsePrivateSessionBus());
    g_daemon = new MockNotificationDaemon();
    ASSERT_TRUE(g_daemon->Start());
    initNativeNotifications();
    NotificationManager::GetInstance()->SetDefaultImage("");
    g_server = new MessageServer();
    ASSERT_TRUE(g_server->Start());
  }
  static void TearDownTestSuite() {
    delete g_server;
    g_server = nullptr;
    g_daemon->Stop();
    delete g_daemon;
    g_daemon = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(service.Start());
    client = sdktest::MakeClient(service.port(), braidnetsdk::ClientTuning());
    worker->SetName("WorkerThread");
    worker->Start();
    for (auto set : {setMessagingShownIds, setMessagingData, setRequestPostData,
                     setMessagingSettingsConfig}) {
      set(Json::Value());
    }
    ASSERT_TRUE(server().Answer(200, "[]"));
    notifiedBefore = g_daemon->NotifyCalls().size();
    options.caFile = server().caFile();
    options.now = [this] { return now.load(); };
    options.firstPullDelayMs = kFirstPullDelay;
    options.pullDelayMs = kPullDelay;
    options.retryDelayMs = kRetryDelay;
    options.testPullDelayMs = kTestPullDelay;
    options.testRetryDelayMs = kTestRetryDelay;
    options.scheduleCheckDelayMs = kCheckDelay;
    options.onPosted = [this](uint32_t id, int delay) { posts->Add({id, delay}); };
  }

  void TearDown() override {
    manager.reset();
    worker->Stop();
    NotificationManager::GetInstance()->CloseAll();
    notification_test::DrainMainLoop();
  }

  MessageServer& server() { return *g_server; }

  void ResetRecorders() {
    posts = std::make_unique<Recorder<std::pair<uint32_t, int>>>();
    pages = std::make_unique<Recorder<std::pair<std::string, bool>>>();
  }

  // The state a pull starts from: the request data and the server stored as
  // a previous run left them, the service reporting the same, so that Init
  // posts the one pull.
  void StoreFeedSettings(const std::string& url, bool shouldPull = true,
                         Json::Value config = Json::Value(Json::objectValue)) {
    config["messagingServer"] = url;
    config["shouldPullNewsEvents"] = shouldPull;
    setMessagingSettingsConfig(config);
    setRequestPostData(requestData);
    Json::Value remote(Json::objectValue);
    remote["newsMessagingUrl"] = url;
    remote["shouldPullNewsEvents"] = shouldPull;
    service.SetReport("report_vendor_remote_settings", remote);
  }

  // Makes the manager and waits until Init has subscribed.
  void Make() {
    const size_t stateRequests = service.RequestsNamed("request_current_state").size();
    options.showInWindow = [this](const std::string& message, bool show) {
      pages->Add({message, show});
    };
    manager = std::make_shared<MessagingManager>(client, worker, options);
    ASSERT_TRUE(service.WaitForRequests("request_current_state", stateRequests + 1, 5000));
    ASSERT_FALSE(braidnetsdk::RequestVendorRemoteSettings(client.get(), nullptr, nullptr).isError);
  }

  // Waits for the |count|th pull posted after a transfer (a delay other than
  // the first pull's) and returns its delay.
  int WaitForNextPullDelay(size_t count = 1) {
    int delay = 0;
    EXPECT_TRUE(sdktest::Eventually(
        [&] {
          size_t seen = 0;
          for (const auto& post : posts->values()) {
            if (post.first == MessagingManager::MSG_PULL && post.second != kFirstPullDelay &&
                ++seen == count) {
              delay = post.second;
              return true;
            }
          }
          return false;
        },
        30000));
    return delay;
  }

  // The pulls posted, by delay, in order.
  std::vector<int> PullPosts() {
    std::vector<int> delays;
    for (const auto& post : posts->values()) {
      if (post.first == MessagingManager::MSG_PULL) delays.push_back(post.second);
    }
    return delays;
  }

  // Pulls once with |list| as the answer; returns once the page has it.
  void PullList(const Json::Value& list) {
    ASSERT_TRUE(server().Answer(200, compact(list)));
    StoreFeedSettings(server().url());
    Make();
    ASSERT_TRUE(pages->WaitForCount(1, 30000));
  }

  // The daemon's calls once every show handed over has been answered.
  std::vector<NotifyCall> Notified() {
    EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting());
    std::vector<NotifyCall> calls = g_daemon->NotifyCalls();
    return std::vector<NotifyCall>(calls.begin() + notifiedBefore, calls.end());
  }
  std::vector<std::string> NotifiedTitles() {
    std::vector<std::string> titles;
    for (const NotifyCall& call : Notified()) titles.push_back(call.summary);
    return titles;
  }

  standin::StandinService service;
  std::shared_ptr<braidnetsdk::SdkClient> client;
  std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
  std::atomic<time_t> now{kStart};
  MessagingOptions options;
  // Replaced between the cases of a table, while no manager exists.
  std::unique_ptr<Recorder<std::pair<uint32_t, int>>> posts =
      std::make_unique<Recorder<std::pair<uint32_t, int>>>();
  std::unique_ptr<Recorder<std::pair<std::string, bool>>> pages =
      std::make_unique<Recorder<std::pair<std::string, bool>>>();
  Json::Value requestData =
      parseJson(R"({"braidnetData": {"user": "u1", "referrer": {"source": "partner"}},
                    "device": "Zürich"})");
  size_t notifiedBefore = 0;
  std::shared_ptr<MessagingManager> manager;
};

TEST_F(MessagingManagerTest, PostsTheRequestDataAndFollowsTheTestList) {
  const size_t before = server().Requests().size();
  PullList(Json::Value(Json::arrayValue));
  EXPECT_EQ(WaitForNextPullDelay(), kPullDelay);
  std::vector<Json::Value> requests = server().Requests();
  ASSERT_EQ(requests.size(), before + 1);
  const Json::Value& request = requests.back();
  EXPECT_EQ(request["method"].asString(), "POST");
  EXPECT_EQ(request["path"].asString(), "/api/1.0/messages");
  EXPECT_EQ(request["headers"]["content-type"].asString(), "application/json");
  // Compact, non-ASCII escaped, and a line feed.
  EXPECT_EQ(request["body"].asString(),
            R"({"braidnetData":{"referrer":{"source":"partner"},"user":"u1"},"device":"Z\u00fcrich"})"
            "\n");

  // The test list: its path and its own periods.
  service.PushEvent("report_vendor_local_settings", parseJson(R"({"use_messaging_test_suite": true})"));
  ASSERT_TRUE(server().WaitForRequests(before + 2));
  EXPECT_EQ(WaitForNextPullDelay(2), kTestPullDelay);
  EXPECT_EQ(server().Requests().back()["path"].asString(), "/api/1.0/testsuite");
  ASSERT_TRUE(server().Answer(500, ""));
  service.PushEvent("report_vendor_local_settings", parseJson(R"({"marketing_alerts": false})"));
  EXPECT_EQ(WaitForNextPullDelay(3), kTestRetryDelay);
}

TEST_F(MessagingManagerTest, EachOutcomeSetsTheNextPullAndKeepsTheStoredListOnFailure) {
  const std::string big(4 * 1024 * 1024 + 1, ' ');
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool wrongCa;
    std::string server;  // empty: the stand-in's https URL
    int timeoutMs;
    int delayMs;
    int nextDelay;
    const char* logged;  // the error line, or null for none
    bool stored;         // the answer replaces the stored list
  };
  const std::string httpUrl = "http://127.0.0.1:" + std::to_string(server().port());
  const Case cases[] = {
      {"success", 200, R"([{"id": 1}])", false, "", 20000, 0, kPullDelay, nullptr, true},
      {"http 500", 500, "[]", false, "", 20000, 0, kRetryDelay, "curl res=0 http status=500",
       false},
      {"wrong CA", 200, "[]", true, "", 20000, 0, kRetryDelay, "curl res=60 http status=0", false},
      {"http server", 200, "[]", false, httpUrl, 20000, 0, kRetryDelay,
       "the message server is not an https:// URL", false},
      {"oversized", 200, big, false, "", 20000, 0, kRetryDelay, "failed to pull message data",
       false},
      {"time-out", 200, "[]", false, "", 1500, 4000, kRetryDelay, "curl res=28", false},
      {"object", 200, R"({"id": 1})", false, "", 20000, 0, kPullDelay, nullptr, false},
      {"not JSON", 200, "<html>", false, "", 20000, 0, kRetryDelay, nullptr, false},
  };
  const Json::Value storedList = parseJson(R"([{"id": 77}])");
  const Json::Value storedIds = parseJson(R"({"77": {"shown": true}})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_util::LogCollector log;
    ResetRecorders();
    setMessagingData(storedList);
    setMessagingShownIds(storedIds);
    const size_t before = server().Requests().size();
    ASSERT_TRUE(server().Answer(c.status, c.body, c.delayMs));
    options.caFile = c.wrongCa ? server().otherCaFile() : server().caFile();
    options.transferTimeoutMs = c.timeoutMs;
    StoreFeedSettings(c.server.empty() ? server().url() : c.server);
    Make();
    EXPECT_EQ(WaitForNextPullDelay(), c.nextDelay);
    if (c.stored) {
      ASSERT_TRUE(pages->WaitForCount(1));
    }
    manager.reset();
    // The request reaches the server over verified HTTPS only.
    EXPECT_EQ(server().Requests().size(), before + (c.server.empty() && !c.wrongCa ? 1 : 0));
    if (c.logged) {
      EXPECT_EQ(log.Count(c.logged), 1);
    } else {
      EXPECT_EQ(log.Count("failed to pull message data"), 0);
    }
    EXPECT_EQ(getMessagingData(), c.stored ? parseJson(c.body) : storedList);
    EXPECT_EQ(getMessagingShownIds(), storedIds);
    EXPECT_EQ(pages->size(), c.stored ? 1u : 0u);
  }
  // The body carries the user's identifiers: never logged.
}

TEST_F(MessagingManagerTest, ShowsTheFirstAdmittedUndatedMessageAndSkipsWrongShapes) {
  testing_util::LogCollector log;
  Json::Value list(Json::arrayValue);
  const std::vector<Json::Value> skipped = {
      parseJson("7"),
      parseJson(R"({"id": "4", "topic": "marketing", "type": "text-banner",
                    "message": {"show_local_notification": true, "content_tag": "t4"}})"),
      parseJson(R"({"id": 4.5, "topic": "marketing", "type": "text-banner",
                    "message": {"show_local_notification": true, "content_tag": "t5"}})"),
      parseJson(R"({"id": 6, "topic": "marketing", "type": "text-banner", "message": "text"})"),
      parseJson(R"({"id": 8, "topic": "marketing", "type": "text-banner", "expired": "false",
                    "message": {"show_local_notification": true, "content_tag": "t8"}})"),
      parseJson(R"({"id": 9, "topic": "other", "type": "text-banner",
                    "message": {"show_local_notification": true, "content_tag": "t9"}})"),
      parseJson(R"({"id": 10, "topic": "marketing", "type": "popup",
                    "message": {"show_local_notification": true, "content_tag": "t10"}})"),
      parseJson(R"({"id": 11, "topic": "marketing", "type": "text-banner",
                    "message": {"show_local_notification": "true", "content_tag": "t11"}})"),
  };
  for (const Json::Value& e : skipped) list.append(e);
  // Already shown, so the next undated one is tried; only one is shown.
  setMessagingShownIds(parseJson(R"({"1": {"shown": true}})"));
  Json::Value first = element(1, "first");
  Json::Value second = element(2, "second", "braidnetLive");
  second["message"]["subtitle"] = "Save 20% & more <b>now</b>";
  list.append(first);
  list.append(second);
  list.append(element(3, "third"));
  PullList(list);

  EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title second"});
  // The daemon lists "body-markup": the subtitle is escaped.
  EXPECT_EQ(Notified()[0].body, "Save 20% &amp; more &lt;b&gt;now&lt;/b&gt;");
  // The answer's record is saved on the worker, after the show's end.
  sdktest::Eventually([] { return recordedCount() == 2; });
  EXPECT_EQ(getMessagingShownIds(), parseJson(R"({"1": {"shown": true}, "2": {"shown": true}})"));
  // The whole list, skipped elements included, is stored and sent.
  EXPECT_EQ(getMessagingData(), list);
  Json::Value page(Json::objectValue);
  page["events"] = list;
  EXPECT_EQ(pages->values()[0], std::make_pair(makeMessage("setNewsEvents", page), false));
  EXPECT_EQ(log.Count("showing notification "), 1);
}

TEST_F(MessagingManagerTest, NotifiesOncePerIdAcrossPulls) {
  Json::Value list(Json::arrayValue);
  list.append(dated(element(5, "a"), kStart - 60));
  list.append(dated(element(5, "b"), kStart - 60));  // the same id again
  PullList(list);
  EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title a"});

  // A new user pulls again: the same id does not notify again.
  Json::Value next = requestData;
  next["braidnetData"]["user"] = "u2";
  service.PushEvent("report_request_post_data", next);
  ASSERT_TRUE(pages->WaitForCount(2, 30000));
  EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title a"});
  // The request data is stored, and the same user again does not pull.
  EXPECT_EQ(getRequestPostData(), next);
  // The server's record of u2's request may come a moment after the answer.
  ASSERT_TRUE(sdktest::Eventually([&] {
    const std::vector<Json::Value> seen = server().Requests();
    return !seen.empty() && seen.back().toStyledString().find("u2") != std::string::npos;
  }));
  const size_t requests = server().Requests().size();
  service.PushEvent("report_request_post_data", next);
  ASSERT_FALSE(braidnetsdk::RequestVendorRemoteSettings(client.get(), nullptr, nullptr).isError);
  // Init's and u2's, each with the next after its transfer.
  EXPECT_EQ(PullPosts(),
            (std::vector<int>{kFirstPullDelay, kPullDelay, kFirstPullDelay, kPullDelay}));
  EXPECT_EQ(server().Requests().size(), requests);
}

// Only a show a notification daemon answered (shown, or refused by the
// daemon itself) records its message. One that reached no daemon waits, with
// the rest of its pull, for a daemon.
TEST_F(MessagingManagerTest, OnlyShowsADaemonAnsweredAreRecorded) {
  RestartDaemonAtEnd restore;
  testing_util::LogCollector log;
  Json::Value list = dueFeed(20);
  auto recorded = recordedCount;
  int pulls = 1;
  auto pullAgain = [&](const std::string& user) {
    Json::Value next = requestData;
    next["braidnetData"]["user"] = user;
    service.PushEvent("report_request_post_data", next);
    ASSERT_TRUE(pages->WaitForCount(++pulls, 30000));
  };
  // The worker has saved what was answered so far.
  auto settled = [&] {
    EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
    rtc::Event done;
    worker->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
    EXPECT_TRUE(done.Wait(10000));
  };

  // No daemon: one show is tried, none is recorded.
  g_daemon->Stop();
  PullList(list);
  settled();
  EXPECT_EQ(recorded(), 0u);
  EXPECT_EQ(log.Count("not shown: "), 1);
  EXPECT_EQ(log.Count("No notification server answered"), 1);

  // The daemon is back: it gets every one (once it owns its name, or with the
  // next pull at the latest) and every one is recorded.
  ASSERT_TRUE(g_daemon->Start());
  pullAgain("u2");
  settled();
  EXPECT_EQ(g_daemon->NotifyCalls().size(), 20u);
  EXPECT_TRUE(sdktest::Eventually([&] { return recorded() == 20; }));

  // A daemon that refuses them answers all the same: recorded, and not
  // tried again.
  g_daemon->Stop();
  char dir[] = "/tmp/braidnet-feed-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string calls = std::string(dir) + "/calls";
  notification_test::ScriptNotificationDaemon refusing;
  ASSERT_TRUE(refusing.Start({"--delay-ms", "0", "--refuse", "--record", calls}));
  for (int id = 21; id <= 25; ++id) {
    list.append(dated(element(id, "t" + std::to_string(id)), kStart - 60));
  }
  ASSERT_TRUE(server().Answer(200, compact(list)));
  pullAgain("u3");
  EXPECT_TRUE(sdktest::Eventually([&] { return recorded() == 25; }));
  pullAgain("u4");
  settled();
  EXPECT_EQ(notification_test::CountRecorded(calls, "notify "), 5u);
  refusing.Stop();
  remove(calls.c_str());
  rmdir(dir);
}

// A daemon that leaves in the middle of a feed and comes back: no message is
// recorded that no daemon got, and the next pull shows the rest.
TEST_F(MessagingManagerTest, ADaemonLeavingMidFeedLosesNoMessage) {
  RestartDaemonAtEnd restore;
  constexpr int kMessages = 300;
  const Json::Value list = dueFeed(kMessages);
  char dir[] = "/tmp/braidnet-feed-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string first = std::string(dir) + "/first";
  const std::string second = std::string(dir) + "/second";
  // The titles each daemon got.
  auto received = [](const std::string& path) {
    std::set<std::string> titles;
    for (const std::string& line : notification_test::RecordedLines(path)) {
      const size_t title = line.find("Title t");
      if (line.compare(0, 7, "notify ") == 0 && title != std::string::npos) {
        titles.insert(line.substr(title + 7, line.find('\t') - title - 7));
      }
    }
    return titles;
  };
  auto recordedIds = [] { return getMessagingShownIds().getMemberNames(); };

  g_daemon->Stop();
  notification_test::ScriptNotificationDaemon daemon;
  ASSERT_TRUE(daemon.Start({"--delay-ms", "20", "--record", first}));
  PullList(list);
  ASSERT_TRUE(notification_test::RunMainLoopUntil([&] { return received(first).size() >= 30; }));
  daemon.Stop();
  EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
  const std::set<std::string> got = received(first);
  ASSERT_LT(got.size(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(sdktest::Eventually([&] { return recordedIds().size() + 1 >= got.size(); }));
  for (const std::string& id : recordedIds()) EXPECT_EQ(got.count(id), 1u) << id;

  ASSERT_TRUE(daemon.Start({"--delay-ms", "0", "--record", second}));
  Json::Value next = requestData;
  next["braidnetData"]["user"] = "u2";
  service.PushEvent("report_request_post_data", next);
  ASSERT_TRUE(pages->WaitForCount(2, 30000));
  EXPECT_TRUE(sdktest::Eventually([&] { return recordedIds().size() == kMessages; }, 30000));
  std::set<std::string> all = got;
  for (const std::string& id : received(second)) all.insert(id);
  EXPECT_EQ(all.size(), static_cast<size_t>(kMessages));
  daemon.Stop();
  remove(first.c_str());
  remove(second.c_str());
  rmdir(dir);
}

// A start before the desktop's notification daemon: the due messages wait
// for it, none recorded, and are all shown in the same run once it takes its
// name on the bus, without another pull.
TEST_F(MessagingManagerTest, MessagesNoServerGotAreShownWhenOneStarts) {
  RestartDaemonAtEnd restore;
  testing_util::LogCollector log;
  constexpr int kMessages = 50;
  g_daemon->Stop();
  PullList(dueFeed(kMessages));
  ASSERT_TRUE(sdktest::Eventually([&] {
    return log.Count("No notification server answered: 50 message notifications wait until a "
                     "notification server starts") == 1;
  }, 30000));
  EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
  EXPECT_EQ(recordedCount(), 0u);
  const size_t requests = server().Requests().size();

  ASSERT_TRUE(g_daemon->Start());
  // The daemon's change of owner reaches the manager through the main loop.
  ASSERT_TRUE(notification_test::RunMainLoopUntil(
      [&] { return g_daemon->NotifyCalls().size() >= kMessages; }, 60000));
  std::set<std::string> titles;
  for (const NotifyCall& call : g_daemon->NotifyCalls()) titles.insert(call.summary);
  EXPECT_EQ(titles.size(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(sdktest::Eventually([&] { return recordedCount() == kMessages; }, 30000));
  EXPECT_EQ(log.Count("A notification server started: showing the "), 1);
  EXPECT_EQ(server().Requests().size(), requests);
  EXPECT_EQ(PullPosts(), (std::vector<int>{kFirstPullDelay, kPullDelay}));
}

// A feed larger than the notification manager's queue takes, while another
// source holds the manager up: the shows the queue refuses are handed over
// again once it has room, so every message is shown in the same run, from
// one pull. The queue's limit is lowered so that a small feed meets it.
TEST_F(MessagingManagerTest, MessagesTheQueueHeldBackAreShownOnceItHasRoom) {
  notification_test::ScopedQueueLimit limit(4);
  testing_util::LogCollector log;
  constexpr int kMessages = 200;
  // Another source's show waits on the manager's thread until released.
  notification_test::HeldShows held;
  NotificationManager::GetInstance()->Show(held.Make("held"));
  ASSERT_TRUE(held.WaitEntered(1));

  PullList(dueFeed(kMessages));
  EXPECT_EQ(log.Count("The notification server falls behind"), 1);
  held.Release(1);
  EXPECT_TRUE(sdktest::Eventually([&] { return Notified().size() >= kMessages; }, 60000));
  const std::vector<std::string> titles = NotifiedTitles();
  EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()).size(),
            static_cast<size_t>(kMessages));
  EXPECT_TRUE(sdktest::Eventually([&] { return recordedCount() == kMessages; }, 30000));
  EXPECT_EQ(PullPosts(), (std::vector<int>{kFirstPullDelay, kPullDelay}));
}

TEST_F(MessagingManagerTest, ScheduledAndExpiredMessagesFollowTheClock) {
  options.scheduleCheckDelayMs = 5;
  Json::Value expiredOnce = dated(element(21, "expired-date"), kStart - 3600);
  expiredOnce["expired"] = true;
  expiredOnce["expire_date"] = isoDate(kStart - 60);
  Json::Value alwaysExpired = dated(element(22, "always-expired"), kStart + 7200);
  alwaysExpired["expired"] = true;
  Json::Value notExpired = dated(element(23, "not-expired"), kStart - 3600);
  notExpired["expired"] = false;
  notExpired["expire_date"] = isoDate(kStart - 86400);
  Json::Value unreadable = element(24, "unreadable");
  unreadable["start_date"] = "soon";
  Json::Value list(Json::arrayValue);
  list.append(dated(element(20, "later"), kStart + 3600));
  list.append(expiredOnce);
  list.append(alwaysExpired);
  list.append(notExpired);
  list.append(unreadable);
  PullList(list);
  EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title not-expired"});

  // The checks run; the start date comes.
  auto checks = [this] {
    size_t n = 0;
    for (const auto& post : posts->values()) n += post.first == MessagingManager::MSG_CHECK_SCHEDULED;
    return n;
  };
  ASSERT_TRUE(sdktest::Eventually([&] { return checks() >= 3; }));
  EXPECT_EQ(Notified().size(), 1u);
  now = kStart + 3601;
  ASSERT_TRUE(sdktest::Eventually([&] { return Notified().size() == 2; }));
  const size_t seen = checks();
  ASSERT_TRUE(sdktest::Eventually([&] { return checks() >= seen + 3; }));
  EXPECT_EQ(NotifiedTitles(), (std::vector<std::string>{"Title not-expired", "Title later"}));
  // Recorded at the saves' pace.
  EXPECT_TRUE(sdktest::Eventually([] {
    return getMessagingShownIds() == parseJson(R"({"20": {"shown": true}, "23": {"shown": true}})");
  }));
}

TEST_F(MessagingManagerTest, SwitchesOffShowNothingAndRecordNothing) {
  struct Case {
    const char* name;
    bool shouldPull;
    const char* config;
    std::vector<std::string> titles;
    const char* shownIds;
  };
  const Case cases[] = {
      {"pulling off", false, "{}", {}, "null"},
      {"marketing off", true, R"({"showMarketingNotifications": false})", {"Title live"},
       R"({"31": {"shown": true}})"},
      {"live off", true, R"({"showBraidnetLiveNotifications": false})", {"Title ad"},
       R"({"30": {"shown": true}})"},
  };
  Json::Value list(Json::arrayValue);
  list.append(dated(element(30, "ad"), kStart - 60));
  list.append(dated(element(31, "live", "braidnetLive"), kStart - 60));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setMessagingShownIds(Json::Value());
    ResetRecorders();
    notifiedBefore = g_daemon->NotifyCalls().size();
    ASSERT_TRUE(server().Answer(200, compact(list)));
    StoreFeedSettings(server().url(), c.shouldPull, parseJson(c.config));
    Make();
    // The pull runs and the page gets the list all the same.
    ASSERT_TRUE(pages->WaitForCount(1, 30000));
    ASSERT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting());
    manager.reset();
    EXPECT_EQ(NotifiedTitles(), c.titles);
    EXPECT_EQ(getMessagingShownIds(), parseJson(c.shownIds));
    NotificationManager::GetInstance()->CloseAll();
  }
}

// Shows held on the notification manager's thread (behind a slow server)
// while their topic is switched off or they expire are not sent when their
// turn comes, and are not recorded: switched on again, the next pull shows
// them.
TEST_F(MessagingManagerTest, AHeldShowIsCheckedAgainWhenItIsSent) {
  struct Case {
    const char* name;
    bool expires;  // else marketing is switched off
  };
  for (const Case& c : {Case{"marketing switched off", false}, Case{"expired", true}}) {
    SCOPED_TRACE(c.name);
    setMessagingShownIds(Json::Value());
    ResetRecorders();
    notifiedBefore = g_daemon->NotifyCalls().size();
    now = kStart;
    Json::Value list(Json::arrayValue);
    for (int id = 1; id <= 5; ++id) {
      Json::Value ad = dated(element(id, "ad" + std::to_string(id)), kStart - 60);
      if (c.expires) {
        ad["expired"] = true;
        ad["expire_date"] = isoDate(kStart + 30);
      }
      list.append(ad);
    }
    list.append(dated(element(6, "live", "braidnetLive"), kStart - 60));

    notification_test::HeldShows held;
    NotificationManager::GetInstance()->Show(held.Make("held"));
    ASSERT_TRUE(held.WaitEntered(1));
    PullList(list);
    // All six are handed over and wait behind the held show.
    for (const char* tag : {"ad1", "ad2", "ad3", "ad4", "ad5", "live"}) {
      ASSERT_TRUE(NotificationManager::GetInstance()->IsShown(std::string("messaging_") + tag));
    }
    if (c.expires) {
      now = kStart + 60;
    } else {
      service.PushEvent("report_vendor_local_settings",
                        parseJson(R"({"marketing_alerts": false})"));
      ASSERT_TRUE(sdktest::Eventually([] {
        return getMessagingSettingsConfig()["showMarketingNotifications"] == false;
      }));
    }
    held.Release(1);
    EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title live"});
    EXPECT_TRUE(sdktest::Eventually(
        [] { return getMessagingShownIds() == parseJson(R"({"6": {"shown": true}})"); }));

    if (!c.expires) {
      service.PushEvent("report_vendor_local_settings",
                        parseJson(R"({"marketing_alerts": true})"));
      EXPECT_TRUE(sdktest::Eventually([&] { return recordedCount() == 6; }, 30000));
      EXPECT_EQ(Notified().size(), 6u);
    }
    manager.reset();
    NotificationManager::GetInstance()->CloseAll();
  }
}

// The shown ids are saved at a pace while a slow daemon answers: the first
// answer at once, later ones once the interval has passed since the last
// save, what is left after the last answer, and at exit; not a save per
// answer. Counted through the settings store's announcements.
TEST_F(MessagingManagerTest, AnswersOfASlowDaemonAreSavedAtAPace) {
  RestartDaemonAtEnd restore;
  g_daemon->Stop();
  notification_test::ScriptNotificationDaemon slow;
  ASSERT_TRUE(slow.Start({"--delay-ms", "20"}));
  constexpr int kMessages = 40;
  // Saves that changed how many ids are recorded.
  std::mutex mutex;
  int saves = 0;
  Json::ArrayIndex lastSize = 0;
  auto savesSoFar = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return saves;
  };
  Settings* store = Settings::GetInstance(std::string(), std::string());
  const int slot = store->SignalChanged.Connect([&](const Json::Value& document) {
    const Json::ArrayIndex size = braidnet::json::member(document, "messaging_shown_ids").size();
    std::lock_guard<std::mutex> lock(mutex);
    if (size != lastSize) ++saves;
    lastSize = size;
  });
  auto feed = [](int first) {
    Json::Value list(Json::arrayValue);
    for (int id = first; id < first + kMessages; ++id) {
      list.append(dated(element(id, "t" + std::to_string(id)), kStart - 60));
    }
    return list;
  };

  // The product's pace: every answer is recorded before the exit, in a few
  // saves.
  PullList(feed(1));
  EXPECT_TRUE(sdktest::Eventually([&] { return recordedCount() == kMessages; }, 30000));
  EXPECT_LT(savesSoFar(), kMessages / 4);
  manager.reset();

  // A pace longer than the feed: one save at the first answer, the rest at
  // exit.
  options.shownSaveIntervalMs = kPullDelay;
  {
    std::lock_guard<std::mutex> lock(mutex);
    saves = 0;
  }
  ResetRecorders();
  PullList(feed(101));
  ASSERT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
  rtc::Event drained;
  worker->PostTask(RTC_FROM_HERE, [&] { drained.Set(); });
  ASSERT_TRUE(drained.Wait(10000));
  EXPECT_EQ(savesSoFar(), 1);
  EXPECT_LT(recordedCount(), 2u * kMessages);
  manager.reset();
  EXPECT_EQ(savesSoFar(), 2);
  EXPECT_EQ(recordedCount(), 2u * kMessages);
  store->SignalChanged.Disconnect(slot);
  NotificationManager::GetInstance()->CloseAll();
  EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
}

// Through a slow daemon, answers hand more messages over in batches, once
// half of those handed over are left, not one hand-over (a wake-up of the
// worker) per answer; every message is still shown.
TEST_F(MessagingManagerTest, AnswersOfASlowDaemonHandMoreOverInBatches) {
  RestartDaemonAtEnd restore;
  g_daemon->Stop();
  notification_test::ScriptNotificationDaemon slow;
  ASSERT_TRUE(slow.Start({"--delay-ms", "2"}));
  const int kMessages = static_cast<int>(MessagingManager::kShowsAtOnce) + 64;
  Json::Value list(Json::arrayValue);
  for (int id = 1; id <= kMessages; ++id) {
    list.append(dated(element(id, "b" + std::to_string(id)), kStart - 60));
  }
  PullList(list);
  EXPECT_TRUE(sdktest::Eventually(
      [&] { return recordedCount() == static_cast<size_t>(kMessages); }, 60000));
  int handOvers = 0;
  for (const auto& post : posts->values()) {
    handOvers += post.first == MessagingManager::MSG_SHOW_WAITING;
  }
  // The first kShowsAtOnce, then the other 64 once half are answered (a
  // post per answer would give some 64 more).
  EXPECT_LE(handOvers, 4);
  manager.reset();
  NotificationManager::GetInstance()->CloseAll();
  EXPECT_TRUE(NotificationManager::GetInstance()->WaitUntilIdleForTesting(30000));
}

TEST_F(MessagingManagerTest, WeeklyMessagesNeedTheStatisticsAndAreRecordedWhenRefused) {
  service.SetState(braidnetsdk::LOGGED_IN, false);
  const std::string eightDaysAgo = isoDate(kStart - 8 * 86400);
  Json::Value config(Json::objectValue);
  config["weeklyStreamingStats"]["168"]["lastSaveDate"] = eightDaysAgo;
  config["weeklyStreamingStats"]["168"]["showActiveNotification"] = true;
  config["weeklyStreamingStats"]["168"]["showInactiveNotification"] = false;
  Json::Value list(Json::arrayValue);
  list.append(dated(element(40, "weeklyNotification_active"), kStart - 60));
  list.append(dated(element(41, "weeklyNotification-inactive1"), kStart - 60));
  ASSERT_TRUE(server().Answer(200, compact(list)));
  StoreFeedSettings(server().url(), true, config);
  Make();
  ASSERT_TRUE(pages->WaitForCount(1, 30000));
  EXPECT_EQ(NotifiedTitles(), std::vector<std::string>{"Title weeklyNotification_active"});
  // The refused one is recorded with the pull; the shown one once the daemon
  // has answered its show, which may come after the page's list.
  const Json::Value both = parseJson(R"({"40": {"shown": true}, "41": {"shown": true}})");
  EXPECT_TRUE(sdktest::Eventually([&] { return getMessagingShownIds() == both; }, 30000));
}

TEST(MessagingManagerRules, WeeklyRules) {
  const time_t now = kStart;
  auto stats = [](const std::string& lastSave, bool active, bool inactive) {
    Json::Value s(Json::objectValue);
    s["168"]["lastSaveDate"] = lastSave;
    s["168"]["showActiveNotification"] = active;
    s["168"]["showInactiveNotification"] = inactive;
    return s;
  };
  const std::string old = isoDate(now - 7 * 86400 - 1), exact = isoDate(now - 7 * 86400),
                    recent = isoDate(now - 86400);
  struct Case {
    const char* tag;
    Json::Value stats;
    int32_t state;
    bool allowed;
  } cases[] = {
      {"plain", Json::Value(), braidnetsdk::CONNECTED, true},
      {"weeklyNotification_x", stats(old, true, false), braidnetsdk::CONNECTED, true},
      {"weeklyNotification_x", stats(exact, true, false), braidnetsdk::CONNECTED, false},
      {"weeklyNotification_x", stats(recent, true, false), braidnetsdk::CONNECTED, false},
      {"weeklyNotification_x", stats(old, false, true), braidnetsdk::CONNECTED, false},
      {"weeklyNotification_x", stats("garbage", true, true), braidnetsdk::CONNECTED, false},
      {"weeklyNotification-inactive", stats(recent, false, true), braidnetsdk::AUTO_CONNECTING,
       true},
      {"weeklyNotification-inactive", stats(recent, false, true), braidnetsdk::CONNECTING, false},
      {"weeklyNotification-inactive", stats(recent, true, false), braidnetsdk::LOGGED_OUT, false},
      // Without the statistics, or with "168" of the wrong type.
      {"weeklyNotification_x", Json::Value(), braidnetsdk::LOGGED_OUT, false},
      {"weeklyNotification-inactive", parseJson(R"({"168": "x"})"), braidnetsdk::LOGGED_OUT,
       false},
      {"weeklyNotification-inactive", parseJson(R"({"168": {"showInactiveNotification": true}})"),
       braidnetsdk::LOGGED_OUT, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(weeklyRulesAllow(c.tag, c.stats, c.state, now), c.allowed)
        << c.tag << " " << compact(c.stats) << " state " << c.state;
  }
}

TEST(MessagingManagerRules, DatesAndExpiry) {
  EXPECT_EQ(compareIsoDate("2027-01-15T08:00:01", kStart), 1);
  EXPECT_EQ(compareIsoDate("2027-01-15T07:59:59.999Z", kStart), -1);  // the rest is ignored
  EXPECT_EQ(compareIsoDate("2027-01-15T08:00:00", kStart), 0);
  EXPECT_EQ(compareIsoDate("15/01/2027", kStart), 0);
  EXPECT_EQ(compareIsoDate("", kStart), 0);
  auto expired = [](const char* json) { return feedElementIsExpired(parseJson(json), kStart); };
  EXPECT_FALSE(expired(R"({"expired": false, "expire_date": "2000-01-01T00:00:00"})"));
  EXPECT_TRUE(expired(R"({"expired": true})"));
  EXPECT_TRUE(expired(R"({"expired": true, "expire_date": "2027-01-15T07:00:00"})"));
  EXPECT_FALSE(expired(R"({"expired": true, "expire_date": "2027-01-15T09:00:00"})"));
  EXPECT_FALSE(expired(R"({"expired": true, "expire_date": "never"})"));
}

TEST_F(MessagingManagerTest, AReArmDuringASlowPullLeavesOneChain) {
  ASSERT_TRUE(server().Answer(200, "[]", 1500));
  const size_t before = server().Requests().size();
  StoreFeedSettings(server().url());
  Make();
  ASSERT_TRUE(server().WaitForRequests(before + 1));
  // A switch change while the transfer waits: the next pull comes from the
  // re-arm, not from the end of the slow transfer as well.
  service.PushEvent("report_vendor_local_settings", parseJson(R"({"marketing_alerts": false})"));
  ASSERT_TRUE(server().WaitForRequests(before + 2, 30000));
  ASSERT_TRUE(pages->WaitForCount(2, 30000));
  EXPECT_EQ(PullPosts(), (std::vector<int>{kFirstPullDelay, kFirstPullDelay, kPullDelay}));
  EXPECT_EQ(server().Requests().size(), before + 2);
}

TEST_F(MessagingManagerTest, DestroyingEndsASlowPullAndSurvivesAFloodOfReports) {
  ASSERT_TRUE(server().Answer(200, "[]", 20000));
  const size_t before = server().Requests().size();
  StoreFeedSettings(server().url());
  Make();
  ASSERT_TRUE(server().WaitForRequests(before + 1));
  service.StartFlood("report_vendor_local_settings",
                     parseJson(R"({"marketing_alerts": true, "weeklyStreamingStats": {}})"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  manager.reset();
  const auto took = std::chrono::steady_clock::now() - start;
  service.StopFlood();
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(pages->size(), 0u);
  ASSERT_TRUE(server().Answer(200, "[]"));
}

TEST_F(MessagingManagerTest, AHandEditedConfigAndRequestDataChangeNothingUnsafe) {
  testing_util::LogCollector log;
  setMessagingSettingsConfig(parseJson(R"({"messagingServer": 5, "shouldPullNewsEvents": "yes",
      "showMarketingNotifications": [], "weeklyStreamingStats": "x", "useTestSuite": 1})"));
  setRequestPostData(parseJson(R"("not an object")"));
  setMessagingShownIds(parseJson("[1, 2]"));
  setMessagingData(parseJson(R"([{"id": 1}])"));
  Make();
  // Request data that is not an object: no request, an empty list, no chain.
  ASSERT_TRUE(pages->WaitForCount(1, 30000));
  EXPECT_EQ(pages->values()[0].first,
            makeMessage("setNewsEvents", parseJson(R"({"events": []})")));
  EXPECT_EQ(getMessagingData(), Json::Value(Json::arrayValue));
  EXPECT_EQ(PullPosts(), std::vector<int>{kFirstPullDelay});
  // Request data without a user's object: stored, and no new user, so no pull.
  service.PushEvent("report_request_post_data", parseJson(R"({"braidnetData": "x"})"));
  ASSERT_TRUE(sdktest::Eventually(
      [] { return getRequestPostData() == parseJson(R"({"braidnetData": "x"})"); }));
  ASSERT_FALSE(braidnetsdk::RequestVendorRemoteSettings(client.get(), nullptr, nullptr).isError);
  EXPECT_EQ(PullPosts(), std::vector<int>{kFirstPullDelay});
  EXPECT_EQ(log.Count("failed to pull message data"), 0);
}

// Links: every command text goes to the runner's hook.
class MessagingManagerLinkTest : public MessagingManagerTest {
 protected:
  void SetUp() override {
    MessagingManagerTest::SetUp();
    SysCommandExec::SetCommandHookForTesting([this](const std::string& command, int* code) {
      commands.Add(command);
      *code = 0;
      return std::string();
    });
    SysCommandExec::Start(nullptr, "");
    setRequestPostData(requestData);
    Make();
    ASSERT_TRUE(sdktest::Eventually([this] {
      return manager->buildTrackedLinkUrl("x", "t").find("partner") != std::string::npos;
    }));
  }
  void TearDown() override {
    SysCommandExec::Stop();
    SysCommandExec::SetCommandHookForTesting(nullptr);
    MessagingManagerTest::TearDown();
  }

  // The commands that opening |link| with |tag| runs.
  std::vector<std::string> Open(const std::string& link, const std::string& tag = "spring") {
    const size_t before = commands.size();
    Json::Value message(Json::objectValue);
    message["link_url"] = link;
    message["content_tag"] = tag;
    manager->OpenMessageLink(message);
    // A command that runs is queued behind this one.
    const std::string marker = "marker " + std::to_string(++markers);
    SysCommandExec::RunCommand(marker, braidnet::MSG_SYS_COMMAND, nullptr, 0, nullptr);
    EXPECT_TRUE(sdktest::Eventually([&] {
      std::vector<std::string> ran = commands.values();
      return !ran.empty() && ran.back() == marker;
    }));
    std::vector<std::string> all = commands.values();
    if (all.size() <= before) return all;
    return std::vector<std::string>(all.begin() + before, all.end() - 1);
  }

  Recorder<std::string> commands;
  int markers = 0;
};

TEST_F(MessagingManagerLinkTest, TrackedLinksGoToTheBrowserAsOneWord) {
  // The feed's own start may still reach the page; links to the browser never do.
  auto deepLinks = [this] {
    size_t count = 0;
    for (const auto& page : pages->values()) {
      if (page.first.find("handleDeepLink") != std::string::npos) ++count;
    }
    return count;
  };
  struct Case {
    const char* link;
    const char* opened;  // null: nothing runs
  } cases[] = {
      {"https://braidnet.example/offer",
       "https://braidnet.example/offer?utm_source=partner&utm_medium=braidnet_app"
       "&utm_campaign=notification&utm_content=spring"},
      {"HTTP://braidnet.example/o?a=1#part",
       "HTTP://braidnet.example/o?a=1&utm_source=partner&utm_medium=braidnet_app"
       "&utm_campaign=notification&utm_content=spring#part"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"-https://x", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    std::vector<std::string> ran = Open(c.link);
    if (c.opened) {
      EXPECT_EQ(ran, std::vector<std::string>{"xdg-open " + braidnet::shellQuote(c.opened)});
    } else {
      EXPECT_TRUE(ran.empty());
    }
  }
  EXPECT_EQ(deepLinks(), 0u);
}

TEST_F(MessagingManagerLinkTest, ShellTextInALinkStaysInsideTheOneWord) {
  testing_util::TempDir dir;
  const std::string link = "https://x.example/a;b$(touch " + dir.file("marker") + ")`id`'q";
  std::vector<std::string> ran = Open(link, "t;$(touch " + dir.file("marker2") + ")");
  ASSERT_EQ(ran.size(), 1u);
  const std::string tracked = link +
                              "?utm_source=partner&utm_medium=braidnet_app"
                              "&utm_campaign=notification&utm_content=t;$(touch " +
                              dir.file("marker2") + ")";
  EXPECT_EQ(ran[0], "xdg-open " + braidnet::shellQuote(tracked));
  // Run through a real shell with a stand-in xdg-open that writes down its
  // arguments: one, the tracked link, and nothing else runs.
  ASSERT_TRUE(testing_util::WriteFile(
      dir.file("xdg-open"), "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > " + dir.file("args") + "\n"));
  ASSERT_EQ(chmod(dir.file("xdg-open").c_str(), 0755), 0);
  ASSERT_EQ(testing_util::RunShell(ran[0], dir.path() + ":/usr/bin:/bin"), 0);
  EXPECT_EQ(testing_util::ReadFile(dir.file("args")), "1\n" + tracked + "\n");
  EXPECT_FALSE(testing_util::FileExists(dir.file("marker")));
  EXPECT_FALSE(testing_util::FileExists(dir.file("marker2")));
}

TEST_F(MessagingManagerLinkTest, InAppLinksOpenThePageFromTheNotification) {
  const std::string link = std::string(BRAIDNET_IN_APP_LINK_PREFIX) + "offers?x=1";
  Json::Value list(Json::arrayValue);
  Json::Value e = element(50, "inapp");
  e["message"]["link_url"] = link;
  e["message"]["link_text"] = "Open";
  list.append(e);
  ASSERT_TRUE(server().Answer(200, compact(list)));
  StoreFeedSettings(server().url());
  manager.reset();
  ResetRecorders();
  Make();
  ASSERT_TRUE(pages->WaitForCount(1, 30000));
  // The page hears of the list before the notification is shown.
  ASSERT_TRUE(sdktest::Eventually([&] { return Notified().size() == 1; }));
  std::vector<NotifyCall> calls = Notified();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actions, (std::map<std::string, std::string>{{"default", "default"},
                                                                    {"Open", "Open"}}));
  // The user presses the button: the page gets the link, the window shows.
  ASSERT_TRUE(g_daemon->EmitActionInvoked(static_cast<uint32_t>(g_daemon->NotifyCalls().size()),
                                          "Open"));
  Json::Value data(Json::objectValue);
  data["url"] = link;
  data["isNative"] = true;
  const auto deepLink = std::make_pair(makeMessage("handleDeepLink", data), true);
  // Other page messages (the feed's list) may come and go meanwhile.
  ASSERT_TRUE(notification_test::RunMainLoopUntil([&] {
    for (const auto& page : pages->values()) {
      if (page == deepLink) return true;
    }
    return false;
  }));
  EXPECT_TRUE(commands.values().empty());

  // Without a window callback an in-app link does nothing.
  manager->SetShowInWindowCallback(nullptr);
  EXPECT_TRUE(Open(link).empty());
}

}  // namespace
