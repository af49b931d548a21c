// The page bridge with a real page served on the origin of our own page.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/testing/logcollector.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/pageserver.h"
#include "tests/webview/recordinghandler.h"

namespace {

using webview_test::PageServer;
using webview_test::RecordingHandler;
using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

std::string message(int n) {
  Json::Value data(Json::objectValue);
  data["n"] = n;
  return makeMessage("test", data);
}

class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
    window->SetMessageHandler(handler);
  }

  // The "n" of every echoed message, in order.
  std::vector<int> Echoed() {
    std::vector<int> numbers;
    for (const Json::Value& data : handler->Data("echo")) {
      numbers.push_back(braidnet::json::getInt(braidnet::json::member(data, "data"), "n"));
    }
    return numbers;
  }

  std::string Title() {
    const char* title = webkit_web_view_get_title(window->GetWebView());
    return title ? title : "";
  }

  PageServer server;
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<GtkWebkitWindow> window;
};

TEST_F(PageBridgeTest, CommandsArriveAndMessagesReachThePageInOrder) {
  ASSERT_TRUE(server.Start());
  window->LoadUrl(PageServer::Url("bridge.html"));
  // Posted before the page has loaded, from here and from other threads.
  window->PostMessage(message(1));
  std::thread([&] {
    window->PostMessage(message(2));
    window->PostMessage(message(3));
  }).join();
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("hello") == 1; }));
  EXPECT_EQ(braidnet::json::getString(handler->Data("hello")[0], "href"),
            PageServer::Url("bridge.html"));
  window->PostMessage(message(4));
  std::thread([&] { window->PostMessage(message(5)); }).join();
  ASSERT_TRUE(RunLoopUntil([&] { return Echoed().size() == 5; }));
  EXPECT_EQ(Echoed(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(braidnet::json::getString(handler->Data("echo")[0], "type"), "test");
}

TEST_F(PageBridgeTest, MessagesWaitForTheRetryOfAFailedLoad) {
  GtkWebkitWindow::SetReloadDelayForTesting(50);
  testing_util::LogCollector log;
  // A query of its own: no cache has this page.
  window->LoadUrl(PageServer::Url("bridge.html?retry"));
  window->PostMessage(message(1));
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("UI page load failed") >= 1; }));
  window->PostMessage(message(2));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(RunLoopUntil([&] { return Echoed().size() == 2; }));
  EXPECT_EQ(Echoed(), (std::vector<int>{1, 2}));
  GtkWebkitWindow::SetReloadDelayForTesting(500);
}

TEST_F(PageBridgeTest, NonTextMessagesAreDropped) {
  ASSERT_TRUE(server.Start());
  testing_util::LogCollector log;
  window->LoadUrl(PageServer::Url("bridge.html"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("hello") == 1; }));
  window->PostMessage(makeMessage("postRaw", 42));
  Json::Value object(Json::objectValue);
  object["cmd"] = "hello";
  window->PostMessage(makeMessage("postRaw", object));
  window->PostMessage(makeMessage("postRaw", "{\"cmd\":\"raw\"}"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("raw") == 1; }));
  EXPECT_EQ(log.Count(std::string(webview_test::kScriptMessageError) + "unexpected return value"),
            2);
  EXPECT_EQ(handler->Count("hello"), 1);
}

// Neither page messages nor scripts of ours run in a page of another origin.
TEST_F(PageBridgeTest, PageOnAnotherOriginHasNoBridge) {
  testing_util::LogCollector log;
  const char page[] =
      "<script>try { window.webkit.messageHandlers.braidnet.postMessage("
      "JSON.stringify({cmd: 'hello'})); } catch (e) {}"
      "window.postMessage({__braidnetCommand: JSON.stringify({cmd: 'hello'})}, '*');"
      "window.__nativeDispatch = function (m) { document.title = 'received'; };"
      "document.title = 'ran ' + location.origin;</script>";
  for (const char* base :
       {"http://127.0.0.2:9550/", "http://localhost:9550/", "http://127.0.0.1:9551/"}) {
    SCOPED_TRACE(base);
    const std::string ran = "ran " + std::string(base, strlen(base) - 1);
    const int refused = log.Count("not sending a page message to");
    webkit_web_view_load_html(window->GetWebView(), page, base);
    ASSERT_TRUE(RunLoopUntil([&] { return Title() == ran; }));
    window->PostMessage(message(1));
    ASSERT_TRUE(
        RunLoopUntil([&] { return log.Count("not sending a page message to") == refused + 1; }));
    const int scripts = log.Count("not sending a script to");
    window->RunJavaScript("document.title = 'received';");
    ASSERT_TRUE(RunLoopUntil([&] { return log.Count("not sending a script to") == scripts + 1; }));
    RunLoopFor(100);
    EXPECT_EQ(Title(), ran);
  }
  EXPECT_EQ(handler->Count("hello"), 0);
}

// A foreign page that navigates its window to our origin keeps running
// until the new document commits: through a dropped address, a redirect and
// a slow answer, in the window itself and in a window it opens. None of its
// commands is taken, no message reaches it, and our own page works after.
TEST_F(PageBridgeTest, ForeignPageNavigatingToOurOriginGetsNothingThrough) {
  ASSERT_TRUE(server.Start());
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(window->GetWebView()), TRUE);
  struct Case {
    const char* name;
    std::string target;
    bool ourPageLoads;  // else the load fails and WebKit shows its error page
  };
  const Case cases[] = {
      {"dropped", PageServer::Url("drop?" + std::string(8192, 'A')), false},
      {"redirect",
       PageServer::ForeignUrl("redirect?to=" +
                              std::string(g_uri_escape_string(
                                  PageServer::Url("bridge.html?redirected").c_str(), nullptr,
                                  FALSE))),
       true},
      {"slow", PageServer::Url("slow?ms=800&page=bridge.html"), true},
  };
  for (bool popup : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (popup ? " in a pop-up" : ""));
      testing_util::LogCollector log;
      auto attacked = window;
      auto recorder = handler;
      gchar* escaped = g_uri_escape_string(c.target.c_str(), nullptr, FALSE);
      const std::string param = std::string(popup ? "popup=" : "go=") + escaped;
      g_free(escaped);
      const size_t windowsBefore = IWebWindow::GetLiveWindows().size();
      window->LoadUrl(PageServer::ForeignUrl("foreign.html?" + param));
      if (popup) {
        ASSERT_TRUE(RunLoopUntil(
            [&] { return IWebWindow::GetLiveWindows().size() == windowsBefore + 1; }));
        attacked = std::static_pointer_cast<GtkWebkitWindow>(IWebWindow::GetLiveWindows().back());
        recorder = std::make_shared<RecordingHandler>();
        attacked->SetMessageHandler(recorder);
      }
      WebKitWebView* view = attacked->GetWebView();
      auto title = [&] {
        const char* text = webkit_web_view_get_title(view);
        return std::string(text ? text : "");
      };
      ASSERT_TRUE(RunLoopUntil([&] { return title() == "foreign ready"; }));
      // (A pop-up's own "onShow" is refused too.)
      const int refusedBefore = log.Count("not sending a page message to");
      attacked->PostMessage(message(1));
      ASSERT_TRUE(RunLoopUntil(
          [&] { return log.Count("not sending a page message to") > refusedBefore; }));
      // Through the navigation to our origin.
      if (c.ourPageLoads) {
        ASSERT_TRUE(RunLoopUntil([&] { return recorder->Count("hello") == 1; }));
      } else {
        ASSERT_TRUE(RunLoopUntil([&] {
          const char* uri = webkit_web_view_get_uri(view);
          return uri && c.target == uri && !webkit_web_view_is_loading(view);
        }));
        // The error page WebKit shows under our address is not our page.
        const int refused = log.Count("not sending a page message to");
        attacked->PostMessage(message(2));
        ASSERT_TRUE(
            RunLoopUntil([&] { return log.Count("not sending a page message to") > refused; }));
      }
      EXPECT_EQ(recorder->Count("foreign"), 0);
      EXPECT_NE(title().rfind("received", 0), 0u) << title();
      // Our own page, loaded afterwards, has the bridge.
      const int hellos = recorder->Count("hello");
      attacked->LoadUrl(PageServer::Url("bridge.html?after"));
      ASSERT_TRUE(RunLoopUntil([&] { return recorder->Count("hello") == hellos + 1; }));
      attacked->PostMessage(message(3));
      ASSERT_TRUE(RunLoopUntil([&] { return recorder->Count("echo") >= 1; }));
      EXPECT_EQ(recorder->Count("foreign"), 0);
      if (popup) attacked->Close();
      handler->commands.clear();
    }
  }
}

// Frames of other origins inside our page, sandboxed ones included, can't
// reach the bridge; our page itself still can.
TEST_F(PageBridgeTest, ForeignAndSandboxedFramesInOurPageGetNoBridge) {
  ASSERT_TRUE(server.Start());
  window->LoadUrl(PageServer::Url("frames.html"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("framesLoaded") == 1; }));
  // The frames keep trying meanwhile.
  RunLoopFor(300);
  window->PostMessage(message(1));
  ASSERT_TRUE(RunLoopUntil([&] { return Echoed().size() == 1; }));
  EXPECT_EQ(handler->Count("foreign"), 0);
}

TEST_F(PageBridgeTest, WindowOpenGetsAWindowOfItsOwn) {
  ASSERT_TRUE(server.Start());
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(window->GetWebView()), TRUE);
  const size_t windowsBefore = IWebWindow::GetLiveWindows().size();
  window->LoadUrl(PageServer::Url("popup.html"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("opened") == 1; }));
  EXPECT_FALSE(braidnet::json::getBool(handler->Data("opened")[0], "gotWindow"));

  auto windows = IWebWindow::GetLiveWindows();
  ASSERT_EQ(windows.size(), windowsBefore + 1);
  auto child = std::static_pointer_cast<GtkWebkitWindow>(windows.back());
  EXPECT_EQ(child->GetUrl(), PageServer::Url("bridge.html?child=1"));
  // The new page talks to its own window's handler, not to the opener's.
  auto childHandler = std::make_shared<RecordingHandler>();
  child->SetMessageHandler(childHandler);
  child->PostMessage(message(7));
  ASSERT_TRUE(RunLoopUntil([&] {
    for (const Json::Value& data : childHandler->Data("echo")) {
      if (braidnet::json::getInt(braidnet::json::member(data, "data"), "n") == 7) return true;
    }
    return false;
  }));
  RunLoopFor(100);
  EXPECT_EQ(handler->Count("hello"), 0);
  EXPECT_EQ(handler->Count("echo"), 0);
  // Closing the opener closes the window it opened.
  window->Close();
  EXPECT_EQ(child->GetGtkWindow(), nullptr);
}

// A pop-up the user closes leaves its opener's list and is released; the
// opener goes on working.
TEST_F(PageBridgeTest, AClosedPopUpIsReleased) {
  ASSERT_TRUE(server.Start());
  webkit_settings_set_javascript_can_open_windows_automatically(
      webkit_web_view_get_settings(window->GetWebView()), TRUE);
  const size_t windowsBefore = IWebWindow::GetLiveWindows().size();
  window->LoadUrl(PageServer::Url("popup.html"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("opened") == 1; }));
  std::weak_ptr<IWebWindow> popUp;
  {
    auto windows = IWebWindow::GetLiveWindows();
    ASSERT_EQ(windows.size(), windowsBefore + 1);
    popUp = windows.back();
    EXPECT_EQ(windows.back()->GetParent().get(), window.get());
  }
  GtkWindow* gtkWindow =
      std::static_pointer_cast<GtkWebkitWindow>(popUp.lock())->GetGtkWindow();
  ASSERT_NE(gtkWindow, nullptr);
  gtk_window_close(gtkWindow);
  ASSERT_TRUE(RunLoopUntil([&] { return popUp.expired(); })) << "the closed pop-up lives on";
  EXPECT_EQ(IWebWindow::GetLiveWindows().size(), windowsBefore);
  EXPECT_NE(window->GetGtkWindow(), nullptr);
  // The opener loads a page again after its pop-up has gone.
  window->LoadUrl(PageServer::Url("bridge.html"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("hello") == 1; }));
}

}  // namespace
