// Notifications the page makes, shown through the notification daemon
// stand-in on a private session bus.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/safejson.h"
#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/directories.h"
#include "desktopui/notification/notificationmanager.h"
#include "rtc_base/thread.h"
#include "tests/desktopui/fakepagewindow.h"
#include "tests/notification/mocknotificationdaemon.h"
#include "tests/testing/logcollector.h"

namespace {

using desktopui_test::FakePageWindow;
using notification_test::DrainMainLoop;
using notification_test::MockNotificationDaemon;
using notification_test::NotifyCall;
using notification_test::RunMainLoopUntil;
using notification_test::UsePrivateSessionBus;

// The line the window records for a notificationCallback posted to the page, trailing newline
// included; the expected window calls are built from it.
std::string callbackMessage(const std::string& id) {
  return "post {\"data\":{\"callbackId\":\"" + id + "\"},\"type\":\"notificationCallback\"}\n";
}

class PageNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UsePrivateSessionBus());
    ASSERT_TRUE(daemon_.Start());
    initNativeNotifications();
    // An empty default image means a notification without "image" carries no image_path hint,
    // which ImageRule's absent case checks.
    manager_->SetDefaultImage("");
    worker_->SetName("WorkerThread");
    worker_->Start();
    handler_ = std::make_unique<BraidnetMessageHandler>(nullptr, worker_);
    handler_->window = window_;
  }

  void TearDown() override {
    // The manager is one instance shared by every test, so each test ends with all notices closed
    // and the main loop drained before the handler, worker and daemon go.
    manager_->CloseAll();
    DrainMainLoop();
    handler_.reset();
    worker_->Stop();
    daemon_.Stop();
  }

  // Sends the page's text and returns the daemon's new Notify calls.
  std::vector<NotifyCall> Show(const std::string& text) {
    // Counts the daemon's calls first so only this message's calls are returned: with 2 calls
    // before and 3 after, the result holds just the third.
    const size_t before = daemon_.NotifyCalls().size();
    handler_->HandleMessage(text);
    // Waiting until the manager is idle lets its pending work reach the daemon before the list is
    // read.
    EXPECT_TRUE(manager_->WaitUntilIdleForTesting());
    std::vector<NotifyCall> calls = daemon_.NotifyCalls();
    return std::vector<NotifyCall>(calls.begin() + before, calls.end());
  }

  MockNotificationDaemon daemon_;
  std::shared_ptr<NotificationManager> manager_ = NotificationManager::GetInstance();
  std::shared_ptr<rtc::Thread> worker_ = rtc::Thread::Create();
  std::shared_ptr<FakePageWindow> window_ = std::make_shared<FakePageWindow>();
  std::unique_ptr<BraidnetMessageHandler> handler_;
};

TEST_F(PageNotificationsTest, ReachesTheDaemonWithTitleBodyActionsAndImage) {
  std::vector<NotifyCall> calls = Show(
      R"({"cmd":"showNotification","data":{"id":"n1","title":"Connected","caption":"All bonded",)"
      R"("image":"icons/a.png","activateCallbackId":"body",)"
      R"("actions":[{"text":"Open","callbackId":"cb1"},{"text":"Later","callbackId":"cb2"}]}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "Connected");
  EXPECT_EQ(calls[0].body, "All bonded");
  // The daemon gets a "default" action for the body plus one per button, keyed and labelled by the
  // button's text; callback ids are not sent to it.
  EXPECT_EQ(calls[0].actions, (std::map<std::string, std::string>{
                                  {"default", "default"}, {"Open", "Open"}, {"Later", "Later"}}));
  EXPECT_EQ(calls[0].stringHints["image_path"], "/usr/share/zuzazuzeza//files/icons/a.png");
  // A relative image is joined to the UI files folder with a slash.
  EXPECT_EQ(getUiFilesPath() + "/icons/a.png", calls[0].stringHints["image_path"]);
  EXPECT_TRUE(manager_->IsShown("n1"));
  // Showing posts nothing to the page.
  EXPECT_TRUE(window_->Calls().empty());
}

TEST_F(PageNotificationsTest, ImageRule) {
  const std::string files = getUiFilesPath();
  struct Case {
    std::string image;  // the JSON value of "image"; empty: absent
    const char* sent;   // the image path hint; null: none
  };
  const Case cases[] = {
      {R"("icons/a.png")", "/usr/share/zuzazuzeza//files/icons/a.png"},
      {R"("/tmp/x.png")", "/tmp/x.png"},
      {R"("x")", "/usr/share/zuzazuzeza//files/x"},
      {R"("/")", "/usr/share/zuzazuzeza//files//"},
      {R"("C:\\\\img.png")", "C:\\\\img.png"},
      // The safe reads' conversions: an object reads "".
      {R"({"path":"/tmp/x.png"})", "/usr/share/zuzazuzeza//files/"},
      {R"(7)", "/usr/share/zuzazuzeza//files/7"},
      // Absent: the manager's default image, none here.
      {"", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    // A new id per case, image0, image1 and so on, since a repeated id without replaceCurrent
    // would not be shown again.
    const std::string id = "image" + std::to_string(n++);
    std::string text = R"({"cmd":"showNotification","data":{"id":")" + id + R"(","title":"T")";
    // An empty case leaves the "image" key out entirely rather than sending an empty string.
    if (!c.image.empty()) text += R"(,"image":)" + c.image;
    std::vector<NotifyCall> calls = Show(text + "}}");
    ASSERT_EQ(calls.size(), 1u);
    if (c.sent) {
      EXPECT_EQ(calls[0].stringHints["image_path"], c.sent);
    } else {
      // Checked with count so that an absent hint is told apart from an empty one.
      EXPECT_EQ(calls[0].stringHints.count("image_path"), 0u);
    }
  }
}

TEST_F(PageNotificationsTest, ReplacesByIdOnlyWhenAsked) {
  ASSERT_EQ(Show(R"({"cmd":"showNotification","data":{"id":"u","title":"first"}})").size(), 1u);
  // Not asked, or asked with a text, which reads false: the first stays.
  EXPECT_TRUE(Show(R"({"cmd":"showNotification","data":{"id":"u","title":"kept out"}})").empty());
  // The text "true" is not a boolean and reads false, so this one is kept out as well.
  EXPECT_TRUE(Show(R"({"cmd":"showNotification","data":{"id":"u","title":"kept out",)"
                   R"("replaceCurrent":"true"}})")
                  .empty());
  EXPECT_TRUE(daemon_.CloseCalls().empty());

  std::vector<NotifyCall> calls = Show(
      R"({"cmd":"showNotification","data":{"id":"u","title":"second","replaceCurrent":true}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "second");
  // The first notification got daemon id 1, so replacing it closes 1 before the new one is shown.
  EXPECT_EQ(daemon_.CloseCalls(), std::vector<uint32_t>{1});

  // Another id is shown beside it.
  EXPECT_EQ(Show(R"({"cmd":"showNotification","data":{"id":"v","title":"other"}})").size(), 1u);
  EXPECT_TRUE(manager_->IsShown("u"));
  EXPECT_TRUE(manager_->IsShown("v"));
}

TEST_F(PageNotificationsTest, ButtonsAndBodyClickTellThePageTheirCallbackIds) {
  Show(
      R"({"cmd":"showNotification","data":{"id":"offer","title":"Offer","activateCallbackId":"body",)"
      R"("actions":[{"text":"Accept","callbackId":"cb1"},{"text":"Decline","callbackId":"cb2"}]}})");
  // Daemon id 1 is the only notification; the action key is the button's text, which the handler
  // maps back to cb2.
  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "Decline"));
  // Actions arrive as bus signals handled on the GLib main loop, so the loop runs until the page
  // has been told.
  ASSERT_TRUE(RunMainLoopUntil([&] { return window_->Calls().size() == 1; }));
  // default is the body click, mapped to activateCallbackId.
  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "default"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return window_->Calls().size() == 2; }));
  EXPECT_EQ(window_->Calls(),
            (std::vector<std::string>{callbackMessage("cb2"), callbackMessage("body")}));

  // Once the window is gone a click tells nobody, and nothing breaks.
  std::weak_ptr<FakePageWindow> gone = window_;
  window_.reset();
  // expired() proves no other owner, the handler included, keeps the window alive, so the click
  // below really finds it gone.
  ASSERT_TRUE(gone.expired());
  ASSERT_TRUE(daemon_.EmitActionInvoked(1, "Accept"));
  DrainMainLoop();
  EXPECT_TRUE(manager_->IsShown("offer"));
}

TEST_F(PageNotificationsTest, HideAndClearCloseThem) {
  // The three notices get daemon ids 1, 2 and 3 in this order.
  for (const char* id : {"a", "b", "c"}) {
    Show(std::string(R"({"cmd":"showNotification","data":{"id":")") + id + R"(","title":"T"}})");
  }
  handler_->HandleMessage(R"({"cmd":"hideNotification","data":{"id":"b"}})");
  // An unknown id and a missing data both close nothing, so only b's id 2 is closed.
  handler_->HandleMessage(R"({"cmd":"hideNotification","data":{"id":"not shown"}})");
  handler_->HandleMessage(R"({"cmd":"hideNotification"})");
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  EXPECT_EQ(daemon_.CloseCalls(), std::vector<uint32_t>{2});
  // The manager's view is polled on the main loop until b is no longer shown.
  ASSERT_TRUE(RunMainLoopUntil([&] { return !manager_->IsShown("b"); }));

  handler_->HandleMessage(R"({"cmd":"clearNotifications"})");
  ASSERT_TRUE(manager_->WaitUntilIdleForTesting());
  // clear closes the rest, 1 then 3, after the earlier 2.
  EXPECT_EQ(daemon_.CloseCalls(), (std::vector<uint32_t>{2, 1, 3}));
  EXPECT_FALSE(manager_->IsShown("a"));
  EXPECT_FALSE(manager_->IsShown("c"));
}

TEST_F(PageNotificationsTest, WrongTypesReadWithTheSafeConversions) {
  // "actions" that is not an array gives no buttons; the id reads as text.
  std::vector<NotifyCall> calls =
      Show(R"({"cmd":"showNotification","data":{"id":5,"title":{"t":1},"caption":["c"],)"
           R"("actions":{"text":"Open","callbackId":"cb1"}}})");
  // The id 5 reads "5", and the object title and the array caption both read as empty text.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].summary, "");
  EXPECT_EQ(calls[0].body, "");
  EXPECT_EQ(calls[0].actions, (std::map<std::string, std::string>{{"default", "default"}}));
  EXPECT_TRUE(manager_->IsShown("5"));

  // A button that is not an object reads empty texts; one without text
  // can't be sent and is left out.
  testing_util::LogCollector log;
  // This notification is the daemon's second, hence id 2 in the click below; the button 3 is not
  // an object, reads empty text and is logged and dropped, while callbackId 7 reads "7".
  calls = Show(
      R"({"cmd":"showNotification","data":{"id":"e","actions":[3,{"text":"Go","callbackId":7}]}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actions,
            (std::map<std::string, std::string>{{"default", "default"}, {"Go", "Go"}}));
  EXPECT_EQ(log.Count("Notification e: a button without text is left out"), 1);
  ASSERT_TRUE(daemon_.EmitActionInvoked(2, "Go"));
  ASSERT_TRUE(RunMainLoopUntil([&] { return !window_->Calls().empty(); }));
  EXPECT_EQ(window_->Calls(), std::vector<std::string>{callbackMessage("7")});

  // An array as data shows nothing and logs once.
  EXPECT_TRUE(Show(R"({"cmd":"showNotification","data":[{"id":"x"}]})").empty());
  EXPECT_EQ(log.Count("ignoring showNotification: its data is not an object"), 1);
  handler_->HandleMessage(R"({"cmd":"hideNotification","data":"e"})");
  EXPECT_EQ(log.Count("ignoring hideNotification: its data is not an object"), 1);
  EXPECT_TRUE(daemon_.CloseCalls().empty());
}

// A private bus with no daemon on it: every notification command fails quietly and the page hears
// nothing.
TEST(PageNotificationsNoDaemonTest, NothingIsShownAndNothingCrashes) {
  ASSERT_TRUE(UsePrivateSessionBus());
  initNativeNotifications();
  std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->Start();
  auto window = std::make_shared<FakePageWindow>();
  BraidnetMessageHandler handler(nullptr, worker);
  handler.window = window;
  handler.HandleMessage(
      R"({"cmd":"showNotification","data":{"id":"n","title":"T","actions":[{"text":"Open","callbackId":"c"}]}})");
  handler.HandleMessage(R"({"cmd":"hideNotification","data":{"id":"n"}})");
  handler.HandleMessage(R"({"cmd":"clearNotifications"})");
  DrainMainLoop();
  EXPECT_FALSE(NotificationManager::GetInstance()->IsShown("n"));
  EXPECT_TRUE(window->Calls().empty());
  worker->Stop();
}

}  // namespace
