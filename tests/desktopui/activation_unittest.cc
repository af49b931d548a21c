// Activation in this process, with the stand-in page served on
// 127.0.0.1:9550 from the source tree: the web server slot is filled before
// the first activation, so nothing uses the installed paths.

#include "desktopui/activation.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/ws_server.h"
#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/uisettings.h"
#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/testing/logcollector.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/recordingwindow.h"

namespace {

using webview_test::RecordingWindow;
using webview_test::RunLoopUntil;

class ActivationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx.app = ISingletonApp::GetInstance("");  // the test environment's
    ctx.webServer = std::make_shared<WebsocketServer>("127.0.0.1", 9550, BRAIDNET_STANDIN_PAGE_DIR,
                                                      "");
    ASSERT_TRUE(ctx.webServer->Start());
    ASSERT_TRUE(RunLoopUntil([&] { return ctx.webServer->ListeningPort() == 9550; }));
  }

  void TearDown() override {
    ctx.app->SetActivateCallback(nullptr);
    releaseComponents(ctx);
  }

  bool WindowVisible() {
    auto window = std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow);
    return window && window->GetGtkWindow() &&
           gtk_widget_get_visible(GTK_WIDGET(window->GetGtkWindow()));
  }

  // Waits until the page has echoed |count| messages of |type|.
  bool PageReceived(const std::string& type, int count = 1) {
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

  testing_util::LogCollector log;
  AppContext ctx;
};

TEST_F(ActivationTest, AutorunMakesTheWindowHiddenAndLaterActivationsShowIt) {
  std::shared_ptr<WebsocketServer> server = ctx.webServer;
  onAppActivate(ctx, WINDOW_SHOW_NONE);
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(ctx.mainWindow->GetUrl(), "http://127.0.0.1:9550/index.html?wsPort=9330");
  // The page loads in the hidden window and its commands arrive.
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  EXPECT_TRUE(PageLog().empty());

  std::shared_ptr<IWebWindow> window = ctx.mainWindow;
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_EQ(log.Count("showing previous window"), 1);
  EXPECT_EQ(ctx.mainWindow, window);
  EXPECT_EQ(ctx.webServer, server);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(PageReceived("onShow"));
  EXPECT_EQ(PageLog(),
            (std::vector<std::string>{"setNewsEvents", "setDidStopService", "onShow"}));

  // The user's close hides the main window; the next activation shows it.
  gtk_window_close(std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow)->GetGtkWindow());
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_FALSE(WindowVisible());
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(PageReceived("onShow", 2));
}

TEST_F(ActivationTest, WindowClosedByThePageIsMadeAgainByTheNextActivation) {
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 1; }, 30000));
  std::weak_ptr<IWebWindow> closed = ctx.mainWindow;
  ctx.mainWindow->DispatchMessage("{\"cmd\":\"close\"}");
  ASSERT_TRUE(RunLoopUntil([&] { return !ctx.mainWindow; }));
  EXPECT_TRUE(closed.expired());

  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_EQ(log.Count("showing previous window"), 0);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("page loaded") == 2; }, 30000));
}

TEST_F(ActivationTest, ShowInWindowDropsOrMakesTheWindow) {
  ShowInWindowCallback showInWindow = makeShowInWindowCallback(ctx);
  showInWindow(makeMessage("firstMessage", Json::Value()), false);
  EXPECT_FALSE(ctx.mainWindow);

  showInWindow(makeMessage("secondMessage", Json::Value()), true);
  ASSERT_TRUE(ctx.mainWindow);
  EXPECT_TRUE(WindowVisible());
  ASSERT_TRUE(PageReceived("secondMessage"));
  ctx.mainWindow->Hide();
  showInWindow(makeMessage("thirdMessage", Json::Value()), false);
  ASSERT_TRUE(PageReceived("thirdMessage"));
  EXPECT_FALSE(WindowVisible());
  EXPECT_EQ(log.Count("page received firstMessage"), 0);
}

TEST_F(ActivationTest, NotificationClickShowsTheWindowBySettings) {
  ctx.app->SetActivateCallback([this](int32_t mode) { onAppActivate(ctx, mode); });
  onNotificationActivated(ctx);
  EXPECT_TRUE(WindowVisible());
  EXPECT_EQ(log.Count("showing according to settings"), 1);
}

TEST_F(ActivationTest, LinksGoToThePageOnlyWhenThereIsAWindow) {
  onAppOpen(ctx, "braidnet://connect");
  EXPECT_EQ(log.Count("handling deep link"), 0);

  auto window = std::make_shared<RecordingWindow>();
  ctx.mainWindow = window;
  onAppOpen(ctx, "braidnet://connect?server=\"x\"");
  EXPECT_EQ(log.Count("handling deep link: braidnet://connect?server=\"x\""), 1);
  ASSERT_EQ(window->Posted().size(), 1u);
  Json::Value message;
  ASSERT_TRUE(braidnet::json::parseObject(window->Posted()[0], &message));
  EXPECT_EQ(braidnet::json::getString(message, "type"), "handleDeepLink");
  const Json::Value& data = braidnet::json::member(message, "data");
  EXPECT_EQ(braidnet::json::getString(data, "url"), "braidnet://connect?server=\"x\"");
  EXPECT_TRUE(braidnet::json::member(data, "isNative").isBool());
  EXPECT_TRUE(braidnet::json::getBool(data, "isNative"));
}

TEST_F(ActivationTest, ShownWindowGetsTheStoredNewsAndServiceFlag) {
  Json::Value events(Json::arrayValue);
  events.append("news-1");
  setMessagingData(events);
  setDidStopService(true);
  auto window = std::make_shared<RecordingWindow>();
  onMainWindowShown(window.get());
  onMainWindowShown(nullptr);
  Json::Value news(Json::objectValue);
  news["events"] = events;
  Json::Value service(Json::objectValue);
  service["didStopService"] = true;
  EXPECT_EQ(window->Posted(), (std::vector<std::string>{makeMessage("setNewsEvents", news),
                                                       makeMessage("setDidStopService", service)}));
  setMessagingData(Json::Value());
  setDidStopService(false);
}

}  // namespace
