// Activation in this process, with the stand-in page served on
// 127.0.0.1:9550 from the source tree: the web server slot is filled before
// the first activation, so nothing uses the installed paths.

#include "desktopui/activation.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/api/ws_server.h"
#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/braidnetmessagehandler.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/gtkwebkitwindow.h"
#include "rtc_base/thread.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/recordingwindow.h"

namespace {

using webview_test::RecordingWindow;
using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

// Fixture whose AppContext holds the singleton app, a running worker thread and a web server
// serving the test page directory. The log collector lets tests count the lines the app writes.
class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.app = ISingletonApp::GetInstance("");  // the test environment's
    std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
    worker->SetName("WorkerThread");
    worker->Start();
    ctx.workerThread = worker;
    ctx.webServer = std::make_shared<WebsocketServer>("127.0.0.1", 9550, BRAIDNET_STANDIN_PAGE_DIR,
                                                      "");
    ASSERT_TRUE(ctx.webServer->Start());
    // Start() returning true is not taken as enough; tests begin only once the server reports 9550
    // as its listening port.
    ASSERT_TRUE(RunLoopUntil([&] { return ctx.webServer->ListeningPort() == 9550; }));
  }

  void TearDown() override {
    // The activate callback set in one test captures this fixture, so it is cleared before the
    // context is released.
    ctx.app->SetActivateCallback(nullptr);
    releaseComponents(ctx);
    // The worker is stopped only after the components that may post to it have been released.
    ctx.workerThread->Stop();
  }

  // False when there is no main window or no GTK window. A null mainWindow casts to null, so the
  // check is safe to make at any time.
  bool WindowVisible() {
    auto window = std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow);
    return window && window->GetGtkWindow() &&
           gtk_widget_get_visible(GTK_WIDGET(window->GetGtkWindow()));
  }

  // Waits until the page has echoed |count| messages of |type|.
  bool PageReceived(const std::string& type, int count = 1) {
    // Waits up to 30000 ms for at least count echo lines of that type.
    return RunLoopUntil([&] { return log.Count("page received " + type) >= count; }, 30000);
  }

  // The types the page echoed, in order.
  std::vector<std::string> PageLog() {
    std::vector<std::string> types;
    const std::string echo = "page received ";
    for (const std::string& line : log.Lines()) {
      const size_t at = line.find(echo);
      if (at == std::string::npos) continue;
      std::string type = line.substr(at + echo.size());
      while (!type.empty() && (type.back() == '\n' || type.back() == '\r')) type.pop_back();
      types.push_back(type);
    }
    return types;
  }

  // Declared before ctx, so ctx is destroyed first and anything logged while it is torn down is
  // still collected.
  testing_util::LogCollector log;
  AppContext ctx;
};

TEST_F(ActivationTest, AutorunMakesTheWindowHiddenAndLaterActivationsShowIt) {
  std::shared_ptr<WebsocketServer> server = ctx.webServer;
  // WINDOW_SHOW_NONE makes the main window but leaves it hidden.
  onAppActivate(ctx, WINDOW_SHOW_NONE);
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(ctx.mainWindow->GetUrl(), "http://127.0.0.1:9550/index.html?wsPort=9330");
  // The page loads in the hidden window and its commands arrive.
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  // The page loads in the hidden window, but no message is echoed until it is shown.
  EXPECT_TRUE(PageLog().empty());

  std::shared_ptr<IWebWindow> window = ctx.mainWindow;
  // A second activation reuses the existing window and server; it logs "showing previous window"
  // instead of building new ones.
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_EQ(log.Count("showing previous window"), 1);
  EXPECT_EQ(ctx.mainWindow, window);
  EXPECT_EQ(ctx.webServer, server);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(PageReceived("onShow"));
  // The stored news events and the service flag reach the page before onShow.
  EXPECT_EQ(PageLog(),
            (std::vector<std::string>{"setNewsEvents", "setDidStopService", "onShow"}));

  // The user's close hides the main window; the next activation shows it.
  gtk_window_close(std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow)->GetGtkWindow());
  // Closing by the user only hides the window; ctx keeps it.
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_FALSE(WindowVisible());
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_TRUE(WindowVisible());
  // A count of 2 means this activation sent a second onShow.
  ASSERT_TRUE(PageReceived("onShow", 2));
}

TEST_F(ActivationTest, WindowClosedByThePageIsMadeAgainByTheNextActivation) {
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  // A weak_ptr shows that the window object itself is freed, not merely dropped from ctx.
  std::weak_ptr<IWebWindow> closed = ctx.mainWindow;
  ctx.mainWindow->DispatchMessage("{\"cmd\":\"close\"}");
  // The page's close command clears ctx.mainWindow asynchronously, hence the loop.
  ASSERT_TRUE(RunLoopUntil([&] { return !ctx.mainWindow; }));
  EXPECT_TRUE(closed.expired());

  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  // With no previous window, a new one is built and loads the page again.
  EXPECT_EQ(log.Count("showing previous window"), 0);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 2; }, 30000));
}

TEST_F(ActivationTest, ShowInWindowDropsOrMakesTheWindow) {
  ShowInWindowCallback showInWindow = makeShowInWindowCallback(ctx);
  // Passing false with no window drops the message and makes no window; the final check confirms
  // it never reaches the page.
  showInWindow(makeMessage("firstMessage", Json::Value()), false);
  EXPECT_FALSE(ctx.mainWindow);

  showInWindow(makeMessage("secondMessage", Json::Value()), true);
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(PageReceived("secondMessage"));
  ctx.mainWindow->Hide();
  // With a hidden window present, false still delivers the message but leaves the window hidden.
  showInWindow(makeMessage("thirdMessage", Json::Value()), false);
  ASSERT_TRUE(PageReceived("thirdMessage"));
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(log.Count("page received firstMessage"), 0);
}

TEST_F(ActivationTest, NotificationClickShowsTheWindowBySettings) {
  // Routes app activation to onAppActivate, so the notification click goes through the same path
  // as a launch.
  ctx.app->SetActivateCallback([this](int32_t mode) { onAppActivate(ctx, mode); });
  onNotificationActivated(ctx);
  EXPECT_TRUE(WindowVisible());
  EXPECT_EQ(log.Count("showing according to settings"), 1);
}

TEST_F(ActivationTest, LinksGoToThePageOnlyWhenThereIsAWindow) {
  // With no window, the link is neither handled nor logged.
  onAppOpen(ctx, "braidnet://connect");
  EXPECT_EQ(log.Count("handling deep link"), 0);

  auto window = std::make_shared<RecordingWindow>();
  ctx.mainWindow = window;
  // The quotes in the URL reach the posted JSON unchanged.
  onAppOpen(ctx, "braidnet://connect?server=\"x\"");
  EXPECT_EQ(log.Count("handling deep link: braidnet://connect?server=\"x\""), 1);
  ASSERT_EQ(window->Posted().size(), 1u);
  Json::Value message;
  ASSERT_TRUE(braidnet::json::parseObject(window->Posted()[0], &message));
  EXPECT_EQ(braidnet::json::getString(message, "type"), "handleDeepLink");
  const Json::Value& data = braidnet::json::member(message, "data");
  EXPECT_EQ(braidnet::json::getString(data, "url"), "braidnet://connect?server=\"x\"");
  // isNative must be a JSON bool, not a string.
  EXPECT_TRUE(braidnet::json::member(data, "isNative").isBool());
  EXPECT_TRUE(braidnet::json::getBool(data, "isNative"));
}

TEST_F(ActivationTest, ShownWindowGetsTheStoredNewsAndServiceFlag) {
  Json::Value events(Json::arrayValue);
  events.append("news-1");
  setMessagingData(events);
  setDidStopService(true);
  auto window = std::make_shared<RecordingWindow>();
  // A shown window is sent the stored news, then the service flag. The null call posts nothing and
  // must not fail.
  onMainWindowShown(window.get());
  onMainWindowShown(nullptr);
  Json::Value news(Json::objectValue);
  news["events"] = events;
  Json::Value service(Json::objectValue);
  service["didStopService"] = true;
  EXPECT_EQ(window->Posted(), (std::vector<std::string>{makeMessage("setNewsEvents", news),
                                                       makeMessage("setDidStopService", service)}));
  // These values are process-wide, so they are reset for later tests.
  setMessagingData(Json::Value());
  setDidStopService(false);
}

// The main window's page commands go to the product handler: the page's
// "ready" takes the window from its loading text to the page.
TEST_F(ActivationTest, ReadyShowsThePageInsteadOfTheLoadingText) {
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  ASSERT_TRUE(ctx.messageHandler);
  EXPECT_EQ(ctx.messageHandler->window.lock(), ctx.mainWindow);
  auto window = std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow);
  // Until the page reports ready, the window shows its loading page.
  EXPECT_EQ(window->GetVisiblePage(), "loading");
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetVisiblePage() == "webview"; }));

  // A picture of the screen to look at: the stand-in page, not
  // "Initializing Braidnet...".
  RunLoopFor(1000);
  // The old screenshot is removed first, so FileExists proves this run wrote it.
  const std::string shot = BRAIDNET_BINARY_DIR "/tests/desktopui/main_window_ready.png";
  std::remove(shot.c_str());
  // Captures the whole root window, which needs a display and the command on PATH.
  ASSERT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);
  EXPECT_TRUE(testing_util::FileExists(shot));
}

TEST_F(ActivationTest, ConfirmPopupFromThePageAnswersThePage) {
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  auto window = std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow);
  // The page posts the command itself, through the bridge.
  window->RunJavaScript(
      "window.webkit.messageHandlers.braidnet.postMessage(JSON.stringify({cmd: 'showConfirmPopup',"
      " data: {msg: 'Connect now?', groupId: 'grp', yesText: 'Connect'}}));");
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetDialog() != nullptr; }));
  GtkWidget* dialog = window->GetDialog();
  // Response ids 1 and 2 map to the yes and no buttons; yesText replaces the default label.
  GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 1);
  GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 2);
  ASSERT_TRUE(yes && no);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(yes)), "Connect");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(no)), "No");
  // No third button, because the command gave no maybeText.
  EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), 3), nullptr);

  g_signal_emit_by_name(yes, "clicked");
  // The click closes the dialog at once; the page's answer arrives later through the log.
  EXPECT_EQ(window->GetDialog(), nullptr);
  EXPECT_TRUE(RunLoopUntil([&] { return log.Count("dialog grp answered promptsYes") == 1; }, 30000));
}

}  // namespace
