#include "desktopui/notification/notificationmanager.h"

#include <glib-object.h>
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "tests/notification/heldshows.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/testing/logcollector.h"

namespace {

using notification_test::DrainMainLoop;
using notification_test::MockNotificationDaemon;
using notification_test::NotifyCall;
using notification_test::RunMainLoopUntil;
using notification_test::UsePrivateSessionBus;

constexpr char kReplacementChar[] = "\xEF\xBF\xBD";  // U+FFFD

std::shared_ptr<Notification> makeNotification(const std::string& id,
                                               const std::string& title = "Title",
                                               const std::string& caption = "Caption") {
  auto notification = std::make_shared<Notification>(id);
  notification->title = title;
  notification->caption = caption;
  return notification;
}

class NotificationManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UsePrivateSessionBus());
    ASSERT_TRUE(daemon_.Start());
    initNativeNotifications();
    manager_ = NotificationManager::GetInstance();
    manager_->SetDefaultImage("");
    manager_->SetDefaultAction([this] { ++defaultActions_; });
  }

  void TearDown() override {
    manager_->CloseAll();
    DrainMainLoop();
    manager_->SetDefaultAction(nullptr);
    daemon_.Stop();
  }

  // Shows the notification and returns the call the daemon received for it.
  NotifyCall ShowAndGetCall(const std::shared_ptr<Notification>& notification) {
    const size_t before = daemon_.NotifyCalls().size();
    manager_->Show(notification);
    EXPECT_TRUE(manager_->WaitUntilIdleForTesting());
    std::vector<NotifyCall> calls = daemon_.NotifyCalls();
    EXPECT_EQ(before + 1, calls.size());
    return calls.empty() ? NotifyCall() : calls.back();
  }

  MockNotificationDaemon daemon_;
  std::shared_ptr<NotificationManager> manager_;
  int defaultActions_ = 0;
};

TEST_F(NotificationManagerTest, ShowSendsTitleBodyDefaultActionAndButtons) {
  auto notification = makeNotification("connected", "Connected", "Your connection is bonded");
  notification->actions.emplace_back("Open", nullptr);
  notification->actions.emplace_back("Later", nullptr);

  NotifyCall call = ShowAndGetCall(notification);

  EXPECT_TRUE(manager_->IsShown("connected"));
  EXPECT_EQ("Braidnet", call.appName);
  EXPECT_EQ(0u, call.replacesId);
  EXPECT_EQ("", call.appIcon);
  EXPECT_EQ("Connected", call.summary);
  EXPECT_EQ("Your connection is bonded", call.body);
  std::map<std::string, std::string> actions = {
      {"default", "default"}, {"Open", "Open"}, {"Later", "Later"}};
  EXPECT_EQ(actions, call.actions);
  EXPECT_EQ(NotificationManager::kDefaultTimeoutMs, call.timeout) << "the default expiry";
  EXPECT_EQ(0u, call.stringHints.count("image_path"));
}

TEST_F(NotificationManagerTest, ImageAndExpiryRules) {
  struct Case {
    std::string image;
    std::string defaultImage;
    int32_t timeoutMs;
    const char* expectedImage;  // null: no hint
    int32_t expectedTimeout;
  } cases[] = {
      {"", "", 0, nullptr, NotificationManager::kDefaultTimeoutMs},
      {"", "quillmarsh-braidnetui", -5, "quillmarsh-braidnetui", NotificationManager::kDefaultTimeoutMs},
      {"/usr/share/zuzazuzeza/files/img/shared.png", "quillmarsh-braidnetui", 1500,
       "/usr/share/zuzazuzeza/files/img/shared.png", 1500},
      {"/tmp/own.png", "", 1, "/tmp/own.png", 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image + " / " + c.defaultImage);
    manager_->SetDefaultImage(c.defaultImage);
    auto notification = makeNotification("image" + std::to_string(n++));
    notification->image = c.image;
    notification->timeoutMs = c.timeoutMs;
    NotifyCall call = ShowAndGetCall(notification);
    if (c.expectedImage) {
      EXPECT_EQ(c.expectedImage, call.stringHints["image_path"]);
    } else {
      EXPECT_EQ(0u, call.stringHints.count("image_path"));
    }
    EXPECT_EQ(c.expectedTimeout, call.timeout);
  }
}

// D-Bus refuses texts that are not UTF-8; each bad byte becomes U+FFFD.
TEST_F(NotificationManagerTest, TextsReachTheDaemonAsValidUtf8) {
  const std::string r = kReplacementChar;
  struct Case {
    std::string text;
    std::string sent;
  } cases[] = {
      {"Grüße ✓ 東京", "Grüße ✓ 東京"},        // valid: unchanged
      {"cut in \xE2\x82", "cut in " + r + r},  // cut at a byte limit
      {"bad \xFF byte", "bad " + r + " byte"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    auto notification = makeNotification("utf8" + std::to_string(n++), c.text, c.text);
    notification->image = "/tmp/" + c.text + ".png";
    notification->actions.emplace_back(c.text, nullptr);
    NotifyCall call = ShowAndGetCall(notification);
    EXPECT_TRUE(manager_->IsShown(notification->id));
    EXPECT_EQ(c.sent, call.summary);
    EXPECT_EQ(c.sent, call.body);
    EXPECT_EQ("/tmp/" + c.sent + ".png", call.stringHints["image_path"]);
    EXPECT_EQ(c.sent, call.actions[c.sent]);
  }
}

TEST_F(NotificationManagerTest, RepeatedIdIsRefusedOrReplaces) {
  auto first = makeNotification("update", "first");
  manager_->Show(first);
  std::weak_ptr<Notification> firstRecord = first;
  first.reset();

  auto refused = makeNotification("update", "refused");
  manager_->Show(refused);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(1u, daemon_.NotifyCalls().size())
      << "a repeated id without replaceCurrent shows nothing";
  EXPECT_TRUE(daemon_.CloseCalls().empty());
  EXPECT_EQ(firstRecord.lock(), manager_->FindByHandle(firstRecord.lock().get()));

  auto replacement = makeNotification("update", "replacement");
  replacement->replaceCurrent = true;
  manager_->Show(replacement);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

  EXPECT_EQ(std::vector<uint32_t>{1}, daemon_.CloseCalls());
  std::vector<NotifyCall> calls = daemon_.NotifyCalls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("replacement", calls[1].summary);
  EXPECT_EQ(0u, calls[1].replacesId) << "a new notification, not an update of the first";
  EXPECT_EQ(replacement, manager_->FindByHandle(replacement.get()));

  // The first one's "closed" report changes nothing, and its record is gone.
  ASSERT_TRUE(daemon_.EmitClosed(1, 3));
  DrainMainLoop();
  EXPECT_TRUE(manager_->IsShown("update"));
  EXPECT_TRUE(firstRecord.expired());
}

TEST_F(NotificationManagerTest, ButtonRunsOnlyItsOwnCallback) {
  std::vector<std::string> ran;
  auto notification = makeNotification("buttons");
  notification->actions.emplace_back("Open", [&] { ran.push_back("Open"); });
  notification->actions.emplace_back("Later", [&] { ran.push_back("Later"); });
  notification->actions.emplace_back("No callback", nullptr);
  manager_->Show(notification);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "Later"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !ran.empty(); }));
  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "No callback"));
  DrainMainLoop();

  EXPECT_EQ(std::vector<std::string>{"Later"}, ran);
  EXPECT_EQ(0, defaultActions_);
}

TEST_F(NotificationManagerTest, BodyClickRunsOwnActionOrTheDefault) {
  int own = 0;
  auto withAction = makeNotification("with");
  withAction->onActivate = [&] { ++own; };
  auto withoutAction = makeNotification("without");
  manager_->Show(withAction);
  manager_->Show(withoutAction);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "default"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return own == 1; }));
  EXPECT_EQ(0, defaultActions_);

  ASSERT_TRUE(daemon_.EmitActionInvoked(2, "default"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return defaultActions_ == 1; }));
  EXPECT_EQ(1, own);
}

TEST_F(NotificationManagerTest, CloseKeepsTheEntryUntilTheServerReportsIt) {
  auto notification = makeNotification("closing");
  std::weak_ptr<Notification> record = notification;
  manager_->Show(notification);
  notification.reset();

  manager_->Close("not shown");
  manager_->Close("closing");
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(std::vector<uint32_t>{1}, daemon_.CloseCalls());
  EXPECT_TRUE(manager_->IsShown("closing"));

  ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("closing"); }));
  EXPECT_TRUE(record.expired());
}

// Asked twice, the close reaches the server once: a second one would come
// after the first had ended the notification, as a close of id 0, which the
// server reports as closed for a show then on its way.
TEST_F(NotificationManagerTest, ANotificationIsClosedOnceHoweverOftenAsked) {
  manager_->Show(makeNotification("twice"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  manager_->Close("twice");
  manager_->Close("twice");
  ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("twice"); }));
  manager_->Show(makeNotification("next"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  DrainMainLoop();
  EXPECT_EQ(std::vector<uint32_t>{1}, daemon_.CloseCalls());
  EXPECT_TRUE(manager_->IsShown("next"));
}

TEST_F(NotificationManagerTest, ServerClosingForgetsTheNotification) {
  auto notification = makeNotification("expires");
  manager_->Show(notification);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  ASSERT_TRUE(daemon_.EmitClosed(1, 1));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("expires"); }));
  EXPECT_EQ(nullptr, manager_->FindByHandle(notification.get()));
}

TEST_F(NotificationManagerTest, CloseAllClosesInKeyOrderAndForgetsAtOnce) {
  for (const char* id : {"c", "a", "b"}) manager_->Show(makeNotification(id));
  manager_->CloseAll();

  for (const char* id : {"a", "b", "c"}) EXPECT_FALSE(manager_->IsShown(id)) << id;
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ((std::vector<uint32_t>{2, 3, 1}), daemon_.CloseCalls());
  DrainMainLoop();  // the server's closed reports find nothing
  manager_->Show(makeNotification("a"));
  EXPECT_TRUE(manager_->IsShown("a"));
}

// Some servers drop an expired notification without a word: its
// registration ends with its expiry, so the same id can be shown again.
TEST_F(NotificationManagerTest, ExpiredRegistrationIsForgotten) {
  NotificationManager::SetExpiryGraceForTesting(0);
  auto brief = makeNotification("brief");
  brief->timeoutMs = 50;
  manager_->Show(brief);
  manager_->Show(makeNotification("lasting"));
  EXPECT_TRUE(manager_->IsShown("brief"));
  EXPECT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("brief"); }));
  EXPECT_TRUE(manager_->IsShown("lasting"));

  manager_->Show(makeNotification("brief", "again"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ("again", daemon_.NotifyCalls().back().summary);
  EXPECT_TRUE(manager_->IsShown("brief"));
  NotificationManager::SetExpiryGraceForTesting(NotificationManager::kExpiryGraceMs);
}

// A notification past its expiry that the server still shows is closed when
// asked, and its entry waits for the server's report.
TEST_F(NotificationManagerTest, CloseReachesANotificationPastItsExpiry) {
  NotificationManager::SetExpiryGraceForTesting(0);
  auto brief = makeNotification("brief");
  brief->timeoutMs = 1;
  manager_->Show(brief);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  RunMainLoopUntil([] { return false; }, 20);
  NotificationManager::SetExpiryGraceForTesting(NotificationManager::kExpiryGraceMs);
  manager_->Close("brief");
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(std::vector<uint32_t>{1}, daemon_.CloseCalls());
  EXPECT_TRUE(manager_->IsShown("brief"));
  EXPECT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("brief"); }));
}

// A restarted server knows none of the earlier notifications: they are
// forgotten, and nothing is closed on the new server by an old id. Sources
// that wait for a server hear that one took the name.
TEST_F(NotificationManagerTest, ServerRestartForgetsEveryRegistration) {
  std::atomic<int> taken{0};
  const int listener = manager_->AddListener([&](NotificationManager::Event event) {
    taken += event == NotificationManager::Event::kServerTookName;
  });
  manager_->Show(makeNotification("offer"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  ASSERT_TRUE(manager_->IsShown("offer"));
  daemon_.Stop();
  EXPECT_EQ(0, taken.load()) << "the server left";
  ASSERT_TRUE(daemon_.Start());
  EXPECT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("offer") && taken == 1; }));
  manager_->RemoveListener(listener);

  manager_->Show(makeNotification("offer", "after restart"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  std::vector<NotifyCall> calls = daemon_.NotifyCalls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("after restart", calls[0].summary);
  EXPECT_TRUE(daemon_.CloseCalls().empty());
}

// A button's callback runs on the main loop's thread while another thread
// replaces its notification: the record, and so the callback itself, stay
// alive until the callback returns.
TEST_F(NotificationManagerTest, ButtonCallbackOutlivesReplacementOnAnotherThread) {
  rtc::Event entered;
  rtc::Event replaced;
  auto notification = makeNotification("offer");
  std::weak_ptr<Notification> record = notification;
  std::string label = "still here";
  std::atomic<bool> aliveDuringCall{false};
  std::string seen;
  notification->actions.emplace_back("Accept", [&, label] {
    entered.Set();
    ASSERT_TRUE(replaced.Wait(10000));
    aliveDuringCall = !record.expired();
    seen = label;  // reads the callback's own state
  });
  manager_->Show(notification);
  notification.reset();
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->SetName("WorkerThread");
  worker->Start();
  worker->PostTask(RTC_FROM_HERE, [&] {
    entered.Wait(10000);
    auto replacement = makeNotification("offer", "replacement");
    replacement->replaceCurrent = true;
    manager_->Show(replacement);
    replaced.Set();
  });

  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "Accept"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !seen.empty(); }));
  worker->Stop();

  EXPECT_TRUE(aliveDuringCall);
  EXPECT_EQ("still here", seen);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  DrainMainLoop();
  EXPECT_TRUE(record.expired());
  EXPECT_TRUE(manager_->IsShown("offer"));
}

// A button's or the body's callback may drop the last reference to its own
// notification.
TEST_F(NotificationManagerTest, CallbacksMayCloseTheirOwnNotification) {
  uint32_t daemonId = 0;
  for (const char* clicked : {"Dismiss", "default"}) {
    SCOPED_TRACE(clicked);
    std::string seen;
    const std::string label = "after close";
    auto closeAll = [&, label] {
      manager_->CloseAll();
      seen = label;  // reads the callback's own state
    };
    auto notification = makeNotification("self");
    notification->onActivate = closeAll;
    notification->actions.emplace_back("Dismiss", closeAll);
    std::weak_ptr<Notification> record = notification;
    manager_->Show(notification);
    notification.reset();
    ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

    ASSERT_TRUE(daemon_.EmitActionInvoked(++daemonId, clicked));
    ASSERT_TRUE(RunMainLoopUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(label, seen);
    EXPECT_FALSE(manager_->IsShown("self"));
    ASSERT_TRUE(manager_->WaitUntilIdleForTesting());  // the close holds it until sent
    EXPECT_TRUE(record.expired());
  }
}

// The page's commands, the worker thread and the service client's connection
// thread all show notifications.
TEST_F(NotificationManagerTest, ShowsFromSeveralThreadsAtOnce) {
  constexpr int kEach = 10;
  auto showMany = [this](const std::string& prefix) {
    for (int i = 0; i < kEach; ++i) manager_->Show(makeNotification(prefix + std::to_string(i)));
  };
  std::unique_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  worker->PostTask(RTC_FROM_HERE, [&] { showMany("worker"); });
  std::thread connection([&] { showMany("connection"); });
  showMany("main");
  connection.join();
  worker->Stop();
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());

  EXPECT_EQ(3u * kEach, daemon_.NotifyCalls().size());
  for (const char* prefix : {"worker", "connection", "main"}) {
    for (int i = 0; i < kEach; ++i) EXPECT_TRUE(manager_->IsShown(prefix + std::to_string(i)));
  }
}

// A caption from outside is escaped for a server that takes body markup and
// sent as it is to one that does not; the server is asked again when another
// one takes its name. A source's own markup is never touched.
TEST_F(NotificationManagerTest, PlainTextCaptionsFollowTheServersMarkupChoice) {
  const std::string text = "Tom & <Jerry>";
  const std::string escaped = "Tom &amp; &lt;Jerry&gt;";
  auto shownBody = [&](const std::string& id, bool plain) {
    auto notification = makeNotification(id, "Title", text);
    notification->captionIsPlainText = plain;
    return ShowAndGetCall(notification).body;
  };
  EXPECT_EQ(escaped, shownBody("plain", true));
  EXPECT_EQ(text, shownBody("own markup", false));

  struct Case {
    const char* capabilities;
    std::string body;
  } cases[] = {{"body actions", text}, {"body body-markup actions", escaped}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    const std::string before = "before" + std::to_string(n);
    manager_->Show(makeNotification(before));
    ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
    daemon_.Stop();
    ASSERT_TRUE(daemon_.Start(c.capabilities));
    // The change of owner has reached the manager.
    ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown(before); }));
    EXPECT_EQ(c.body, shownBody("after" + std::to_string(n++), true));
  }
}

// A source is told whether a server answered its show (shown or refused) or
// none did; a show its sendIf declines is not sent at all.
TEST_F(NotificationManagerTest, SourcesAreToldWhetherAServerAnswered) {
  std::mutex mutex;
  std::vector<ShowOutcome> outcomes;
  auto show = [&](const std::string& id, bool send = true) {
    auto notification = makeNotification(id);
    notification->sendIf = [send] { return send; };
    notification->onAnswered = [&](ShowOutcome outcome) {
      std::lock_guard<std::mutex> lock(mutex);
      outcomes.push_back(outcome);
    };
    manager_->Show(notification);
  };
  auto last = [&] {
    EXPECT_TRUE(manager_->WaitUntilIdleForTesting(30000));
    std::lock_guard<std::mutex> lock(mutex);
    return outcomes.empty() ? ShowOutcome::kNotSent : outcomes.back();
  };
  show("shown");
  EXPECT_EQ(ShowOutcome::kShown, last());
  show("declined", false);
  EXPECT_EQ(ShowOutcome::kNotSent, last());
  EXPECT_EQ(1u, daemon_.NotifyCalls().size());
  EXPECT_FALSE(manager_->IsShown("declined"));

  daemon_.Stop();
  show("nobody");
  EXPECT_EQ(ShowOutcome::kNoServer, last());
  EXPECT_FALSE(manager_->IsShown("nobody"));

  notification_test::ScriptNotificationDaemon refusing;
  ASSERT_TRUE(refusing.Start({"--delay-ms", "0", "--refuse"}));
  show("refused");
  EXPECT_EQ(ShowOutcome::kRefused, last());
  EXPECT_FALSE(manager_->IsShown("refused"));
  refusing.Stop();

  // A daemon that leaves while it holds the show.
  char dir[] = "/tmp/braidnet-outcome-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string record = std::string(dir) + "/calls";
  notification_test::ScriptNotificationDaemon leaving;
  ASSERT_TRUE(leaving.Start({"--delay-ms", "-1", "--record", record}));
  show("held");
  ASSERT_TRUE(
      RunMainLoopUntil([&] { return notification_test::CountRecorded(record, "notify ") == 1; }));
  leaving.Stop();
  EXPECT_EQ(ShowOutcome::kNoServer, last());
  remove(record.c_str());
  rmdir(dir);
}

// Counts the turns of the GLib default main context (each turn polls once)
// while it exists.
class TurnCounter {
 public:
  TurnCounter() : earlier_(g_main_context_get_poll_func(nullptr)) {
    turns_ = 0;
    g_main_context_set_poll_func(nullptr, &TurnCounter::Poll);
  }
  ~TurnCounter() { g_main_context_set_poll_func(nullptr, earlier_); }
  TurnCounter(const TurnCounter&) = delete;
  TurnCounter& operator=(const TurnCounter&) = delete;

  static int turns() { return turns_; }

 private:
  static gint Poll(GPollFD* fds, guint count, gint timeout) {
    ++turns_;
    return g_poll(fds, count, timeout);
  }

  GPollFunc earlier_;
  static std::atomic<int> turns_;
};

std::atomic<int> TurnCounter::turns_{0};

// Releases of shown native notifications that meet a show under way wait
// for its end without polling: the main context is not woken for them while
// the daemon holds the show, not even once for each, and once it has
// returned all of them are done in one turn.
TEST_F(NotificationManagerTest, ReleasesDuringAHeldShowWaitUnpolledForItsEnd) {
  constexpr int kReleases = 3;
  std::vector<std::shared_ptr<Notification>> records;
  for (int i = 0; i < kReleases; ++i) {
    records.push_back(makeNotification("release" + std::to_string(i)));
    manager_->Show(records.back());
  }
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  TurnCounter counter;
  // Lives on: a failed test may leave a release to after its end.
  static struct Finalised {
    std::mutex mutex;
    std::vector<int> turns;  // the turn each native object was finalised in
  } finalised;
  {
    std::lock_guard<std::mutex> lock(finalised.mutex);
    finalised.turns.clear();
  }
  for (const auto& record : records) {
    ASSERT_NE(nullptr, record->nativeHandle);
    g_object_weak_ref(
        G_OBJECT(record->nativeHandle),
        [](gpointer data, GObject*) {
          auto* state = static_cast<Finalised*>(data);
          std::lock_guard<std::mutex> lock(state->mutex);
          state->turns.push_back(TurnCounter::turns());
        },
        &finalised);
  }
  auto finalisedCount = [&] {
    std::lock_guard<std::mutex> lock(finalised.mutex);
    return finalised.turns.size();
  };

  // The manager forgets them when the daemon leaves; a daemon that never
  // answers then holds the next show.
  daemon_.Stop();
  ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("release0"); }));
  char dir[] = "/tmp/braidnet-release-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string record = std::string(dir) + "/calls";
  notification_test::ScriptNotificationDaemon holding;
  ASSERT_TRUE(holding.Start({"--delay-ms", "-1", "--record", record}));
  std::atomic<bool> answered{false};
  auto held = makeNotification("held");
  held->onAnswered = [&answered](ShowOutcome) { answered = true; };
  manager_->Show(held);
  ASSERT_TRUE(
      RunMainLoopUntil([&] { return notification_test::CountRecorded(record, "notify ") == 1; }));

  // The releases are asked while the show is held, one at a time from
  // another thread: none of them may wake the main context.
  std::thread releasing([&records] {
    for (auto& record : records) {
      record.reset();
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
  });
  bool windowOver = false;
  g_timeout_add(
      300,
      [](gpointer over) -> gboolean {
        *static_cast<bool*>(over) = true;
        return G_SOURCE_REMOVE;
      },
      &windowOver);
  const int before = TurnCounter::turns();
  while (!windowOver) g_main_context_iteration(nullptr, TRUE);
  releasing.join();
  // The window's end, and a stray wake-up at most (a wake-up for each
  // release would give three more, a retry every 20 ms some fifteen).
  EXPECT_LE(TurnCounter::turns() - before, 2)
      << "the main context was woken while the show was held";
  EXPECT_EQ(0u, finalisedCount()) << "released while the show held the native lock";
  EXPECT_FALSE(answered.load());

  holding.Stop();  // the show returns: the daemon left
  EXPECT_TRUE(RunMainLoopUntil([&] { return finalisedCount() == kReleases && answered.load(); }));
  {
    std::lock_guard<std::mutex> lock(finalised.mutex);
    ASSERT_EQ(static_cast<size_t>(kReleases), finalised.turns.size());
    for (int turn : finalised.turns) EXPECT_EQ(finalised.turns[0], turn) << "not in one turn";
  }
  remove(record.c_str());
  rmdir(dir);
}

// A flood of shows beyond the queue's cap is refused with one log line; it
// is said again only once the queue has drained to half.
TEST_F(NotificationManagerTest, AFullQueueIsSaidOncePerFlood) {
  testing_util::LogCollector log;
  const std::string line = "The notification server falls behind";
  // Each show waits on the manager's thread for a permit and is then not sent.
  std::mutex mutex;
  std::condition_variable permitted;
  int permits = 0;
  std::atomic<int> entered{0};
  int made = 0;
  auto held = [&] {
    auto notification = makeNotification("held" + std::to_string(made++));
    notification->sendIf = [&] {
      ++entered;
      std::unique_lock<std::mutex> lock(mutex);
      permitted.wait(lock, [&] { return permits > 0; });
      --permits;
      return false;
    };
    return notification;
  };
  auto release = [&](int count) {
    std::lock_guard<std::mutex> lock(mutex);
    permits += count;
    permitted.notify_all();
  };
  auto waitEntered = [&](int count) {
    return RunMainLoopUntil([&] { return entered.load() == count; });
  };
  const int cap = static_cast<int>(NotificationManager::kMaxQueuedTasks);

  manager_->Show(held());
  ASSERT_TRUE(waitEntered(1));
  for (int i = 0; i < cap; ++i) manager_->Show(held());
  for (int i = 0; i < 10; ++i) manager_->Show(held());
  EXPECT_EQ(1, log.Count(line));

  // Drained by one and full again: not said again.
  release(1);
  ASSERT_TRUE(waitEntered(2));
  manager_->Show(held());
  manager_->Show(held());
  EXPECT_EQ(1, log.Count(line));

  // Drained to half: the next flood is said.
  release(cap / 2);
  ASSERT_TRUE(waitEntered(2 + cap / 2));
  for (int i = 0; i <= cap / 2 + 1; ++i) manager_->Show(held());
  EXPECT_EQ(2, log.Count(line));

  release(1 << 30);
  EXPECT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_TRUE(daemon_.NotifyCalls().empty());
}

// The outcomes each show was answered with, by a name of the test's. What
// the answers use is shared with them: a show may be answered after a
// failed test has ended.
class Answers {
 public:
  std::shared_ptr<Notification> Watch(std::shared_ptr<Notification> notification,
                                      const std::string& name) {
    std::shared_ptr<State> state = state_;
    notification->onAnswered = [state, name](ShowOutcome outcome) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->outcomes[name].push_back(outcome);
    };
    return notification;
  }
  std::vector<ShowOutcome> Of(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->outcomes[name];
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::vector<ShowOutcome>> outcomes;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

const std::vector<ShowOutcome> kNotSentOnce = {ShowOutcome::kNotSent};

// Shows the queue refuses, and one the replace rule stops, are answered
// "not sent" before Show returns; once the queue has drained to half, the
// sources hear that it has room, and every show has been answered once.
TEST_F(NotificationManagerTest, ShowsRefusedAtOnceAreAnsweredAndRoomIsTold) {
  constexpr int kLimit = 4;
  notification_test::ScopedQueueLimit limit(kLimit);
  std::atomic<int> room{0};
  const int listener = manager_->AddListener([&](NotificationManager::Event event) {
    room += event == NotificationManager::Event::kQueueHasRoom;
  });
  notification_test::HeldShows held;
  Answers answers;
  manager_->Show(answers.Watch(held.Make("held0"), "held0"));
  ASSERT_TRUE(held.WaitEntered(1));
  for (int i = 1; i <= kLimit; ++i) {
    const std::string id = "held" + std::to_string(i);
    manager_->Show(answers.Watch(held.Make(id), id));
  }
  for (const char* id : {"over0", "over1"}) {
    manager_->Show(answers.Watch(makeNotification(id), id));
    EXPECT_EQ(kNotSentOnce, answers.Of(id)) << id << " is answered before Show returns";
    EXPECT_FALSE(manager_->IsShown(id));
  }
  manager_->Show(answers.Watch(makeNotification("held1"), "kept"));
  EXPECT_EQ(kNotSentOnce, answers.Of("kept")) << "the replace rule keeps the one shown";
  EXPECT_EQ(0, room.load());

  held.Release(kLimit + 1);
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(1, room.load()) << "told once, when the queue had drained to half";
  for (int i = 0; i <= kLimit; ++i) {
    const std::string id = "held" + std::to_string(i);
    EXPECT_EQ(kNotSentOnce, answers.Of(id)) << id;
  }
  for (const char* id : {"over0", "over1", "kept"}) EXPECT_EQ(kNotSentOnce, answers.Of(id)) << id;
  manager_->Show(answers.Watch(makeNotification("after"), "after"));
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(std::vector<ShowOutcome>{ShowOutcome::kShown}, answers.Of("after"));
  EXPECT_EQ(1u, daemon_.NotifyCalls().size());
  manager_->RemoveListener(listener);
}

// Shutdown ends the manager for good, so this runs in a process of its own.
// The shows it drops, and those made after it, are answered "not sent" once;
// the one the server holds at the end is answered when it ends.
TEST(NotificationManagerShutdownTest, ShowsDroppedOrRefusedAtTheEndAreAnsweredOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        MockNotificationDaemon daemon;
        if (!UsePrivateSessionBus() || !daemon.Start()) std::exit(2);
        initNativeNotifications();
        auto manager = NotificationManager::GetInstance();
        notification_test::HeldShows held;
        Answers answers;
        manager->Show(answers.Watch(held.Make("held"), "held"));
        if (!held.WaitEntered(1)) std::exit(3);
        for (const char* id : {"dropped0", "dropped1"}) {
          manager->Show(answers.Watch(makeNotification(id), id));
        }
        manager->Shutdown(50);
        manager->Show(answers.Watch(makeNotification("later"), "later"));
        int wrong = 0;
        for (const char* id : {"dropped0", "dropped1", "later"}) {
          if (answers.Of(id) != kNotSentOnce) ++wrong;
        }
        held.Release(1);
        if (!RunMainLoopUntil([&] { return !answers.Of("held").empty(); })) ++wrong;
        if (answers.Of("held") != kNotSentOnce) ++wrong;
        if (!daemon.NotifyCalls().empty()) ++wrong;
        std::exit(wrong == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(NotificationManagerNoDaemonTest, NothingIsShownAndNothingCrashes) {
  ASSERT_TRUE(UsePrivateSessionBus());
  initNativeNotifications();
  auto manager = NotificationManager::GetInstance();
  auto notification = makeNotification("nobody");
  notification->actions.emplace_back("Open", nullptr);
  std::weak_ptr<Notification> record = notification;
  manager->Show(notification);
  notification.reset();
  ASSERT_TRUE(manager->WaitUntilIdleForTesting());

  EXPECT_FALSE(manager->IsShown("nobody"));
  manager->Close("nobody");
  manager->CloseAll();
  DrainMainLoop();
  EXPECT_TRUE(record.expired());
}

// Runs in a process of its own, whose session bus cannot be reached.
TEST(NotificationManagerNoBusTest, NothingIsShownAndNothingCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/braidnet-test-bus", 1);
        auto manager = NotificationManager::GetInstance();
        manager->Show(makeNotification("before init"));  // refused, not an abort
        manager->WaitUntilIdleForTesting();
        initNativeNotifications();
        manager->Show(makeNotification("no bus"));
        manager->Close("no bus");
        manager->CloseAll();
        manager->WaitUntilIdleForTesting();
        DrainMainLoop();
        std::exit(manager->IsShown("before init") || manager->IsShown("no bus") ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
