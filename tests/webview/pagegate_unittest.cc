// A window whose page comes from our own server loads it only while that
// server listens: whatever else answers on the page's port gets neither the
// window nor the page bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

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

class PageGateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
    window->SetMessageHandler(handler);
    window->SetPageServer([this] { return listening.load(); });
  }
  void TearDown() override { GtkWebkitWindow::SetReloadDelayForTesting(500); }

  std::string ViewUri() {
    const char* uri = webkit_web_view_get_uri(window->GetWebView());
    return uri ? uri : "";
  }
  // The text of the window's "message" page.
  std::string MessageText() {
    GtkWidget* stack = webview_test::windowChild(window->GetGtkWindow());
    GtkWidget* label = gtk_stack_get_child_by_name(GTK_STACK(stack), "message");
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
  }

  std::atomic<bool> listening{false};
  PageServer server;  // plays whatever holds the port
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  std::shared_ptr<GtkWebkitWindow> window;
};

TEST_F(PageGateTest, PageLoadsOnlyOnceOurServerListensAndMessagesWait) {
  ASSERT_TRUE(server.Start());
  window->LoadUrl(PageServer::Url("bridge.html?gate"));
  window->PostMessage(makeMessage("test", Json::Value()));
  RunLoopFor(500);
  EXPECT_EQ(ViewUri(), "");
  EXPECT_FALSE(window->IsPageLoaded());
  EXPECT_EQ(window->GetVisiblePage(), "loading");

  // The news of a server that still doesn't listen changes nothing.
  window->PageServerListening();
  RunLoopFor(100);
  EXPECT_EQ(ViewUri(), "");

  listening = true;
  window->PageServerListening();
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("echo") == 1; }));
  EXPECT_EQ(handler->Count("hello"), 1);
}

// Reloads after a failed load wait while the server is away and go ahead
// when it listens again.
TEST_F(PageGateTest, ReloadsWaitForOurServer) {
  GtkWebkitWindow::SetReloadDelayForTesting(5);
  testing_util::LogCollector log;
  listening = true;
  window->LoadUrl(PageServer::Url("bridge.html?reloads"));  // nothing listens yet
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("UI page load failed") >= 1; }));
  listening = false;
  RunLoopFor(300);
  const int failures = log.Count("UI page load failed");
  EXPECT_LE(failures, 2);  // one reload may have started before the switch
  ASSERT_TRUE(server.Start());
  RunLoopFor(300);
  EXPECT_EQ(handler->Count("hello"), 0);
  EXPECT_EQ(log.Count("UI page load failed"), failures);

  listening = true;
  window->PageServerListening();
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("hello") == 1; }));
}

// A document of our origin that commits while our server doesn't listen,
// here our page reloading itself, is not our page.
TEST_F(PageGateTest, DocumentCommittedWhileOurServerIsAwayHasNoBridge) {
  ASSERT_TRUE(server.Start());
  testing_util::LogCollector log;
  listening = true;
  window->LoadUrl(PageServer::Url("bridge.html?away"));
  ASSERT_TRUE(RunLoopUntil([&] { return handler->Count("hello") == 1; }));

  listening = false;
  window->RunJavaScript("location.reload();");
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("ignoring a page message from") >= 1; }));
  window->PostMessage(makeMessage("test", Json::Value()));
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("not sending a page message to") >= 1; }));
  EXPECT_EQ(handler->Count("hello"), 1);
  EXPECT_EQ(handler->Count("echo"), 0);
}

TEST_F(PageGateTest, LocalMessageReplacesThePageForGood) {
  ASSERT_TRUE(server.Start());
  testing_util::LogCollector log;
  window->LoadUrl(PageServer::Url("bridge.html?message"));
  window->PostMessage(makeMessage("test", Json::Value()));
  window->ShowLocalMessage("The page could not start.");
  EXPECT_EQ(window->GetVisiblePage(), "message");
  EXPECT_EQ(MessageText(), "The page could not start.");
  // The message queued for the page is dropped, not kept.
  EXPECT_EQ(log.Count("not sending a page message to no page"), 1);

  // Nothing brings the page back: not the server, not "ready".
  listening = true;
  window->PageServerListening();
  window->SetPageReady();
  RunLoopFor(500);
  EXPECT_EQ(ViewUri(), "");
  EXPECT_EQ(handler->Count("hello"), 0);
  EXPECT_EQ(window->GetVisiblePage(), "message");
}

}  // namespace
