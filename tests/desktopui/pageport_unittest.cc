// The application's page port held by another process when it starts: our
// server gives up, the main window says why in a message of its own, and
// nothing of the other process's page reaches the window or its commands.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/api/ws_server.h"
#include "desktopui/activation.h"
#include "desktopui/singleton/isingletonapp.h"
#include "desktopui/webview/gtkwebkitwindow.h"
#include "rtc_base/thread.h"
#include "tests/testing/logcollector.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/pageserver.h"

namespace {

using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

constexpr int kReloadDelayMs = 5;

TEST(PagePortTest, PortTakenByAnotherProcessShowsAMessageAndNoForeignPage) {
  // The other process: a page on 9550 that sends our page commands.
  webview_test::PageServer other;
  ASSERT_TRUE(other.Start());
  GtkWebkitWindow::SetReloadDelayForTesting(kReloadDelayMs);
  testing_util::LogCollector log;

  AppContext ctx;
  ctx.app = ISingletonApp::GetInstance("");
  std::shared_ptr<rtc::Thread> worker = rtc::Thread::Create();
  worker->SetName("WorkerThread");
  worker->Start();
  ctx.workerThread = worker;
  // Our server as the application makes it, with short pauses between its
  // tries.
  ctx.webServer = std::make_shared<WebsocketServer>("127.0.0.1", 9550, BRAIDNET_STANDIN_PAGE_DIR,
                                                    "", true, /*retryPauseMs=*/10);
  ASSERT_TRUE(ctx.webServer->Start());
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  auto window = std::static_pointer_cast<GtkWebkitWindow>(ctx.mainWindow);
  ASSERT_TRUE(window);

  ASSERT_TRUE(RunLoopUntil([&] { return window->GetVisiblePage() == "message"; }));
  EXPECT_EQ(log.Count("Failed to create context, could not obtain socket on port 9550"), 1);
  EXPECT_EQ(log.Count("port 9550 on this computer is taken"), 1);
  GtkWidget* stack = webview_test::windowChild(window->GetGtkWindow());
  const std::string text =
      gtk_label_get_text(GTK_LABEL(gtk_stack_get_child_by_name(GTK_STACK(stack), "message")));
  EXPECT_NE(text.find("port 9550"), std::string::npos) << text;
  EXPECT_NE(text.find("Restart Braidnet once the port is free"), std::string::npos) << text;
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->GetGtkWindow())));

  // Long enough for every reload a failed load could bring.
  RunLoopFor(40 * kReloadDelayMs + 1500);
  EXPECT_EQ(webkit_web_view_get_uri(window->GetWebView()), nullptr);
  EXPECT_EQ(log.Count("foreign page"), 0);
  EXPECT_EQ(log.Count("UI page load failed"), 0);
  EXPECT_EQ(window->GetVisiblePage(), "message");
  // The rest of the application is there and the window shows again.
  EXPECT_TRUE(ctx.tray);
  EXPECT_TRUE(ctx.stateManager);
  onAppActivate(ctx, WINDOW_SHOW_BY_SETTINGS);
  EXPECT_EQ(log.Count("showing previous window"), 1);
  EXPECT_EQ(window->GetVisiblePage(), "message");

  releaseComponents(ctx);
  worker->Stop();
  GtkWebkitWindow::SetReloadDelayForTesting(500);
}

}  // namespace
