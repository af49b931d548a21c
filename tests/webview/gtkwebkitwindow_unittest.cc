/*
 * Checks the real GTK WebKit window on whichever toolkit is built. It covers the default size and
 * loading page, the title, the icon, zoom keys and the wheel, the kiosk and inspector keys,
 * hardware-acceleration defaults, page-load retries, and what a closed window does. Windows come
 * from createWebWindow, cast to GtkWebkitWindow. HandleKey and HandleScroll are called directly
 * instead of through GTK events, and anything that waits on GTK or WebKit runs the main loop
 * through RunLoopUntil. Toolkit differences go through the gtktestcompat helpers.
 */
#include "desktopui/webview/gtkwebkitwindow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktopui/webview/hwaprobe.h"
#include "tests/testing/logcollector.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"

namespace {

using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

std::shared_ptr<GtkWebkitWindow> makeWindow() {
  // Sizes of -1, -1 give the 1280 by 720 default size that is checked below.
  return std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
}

const auto kControl = GDK_CONTROL_MASK;
// An empty modifier mask, typed so it can be passed where a GdkModifierType is taken.
const auto kNone = static_cast<GdkModifierType>(0);

double zoomOf(GtkWebkitWindow& window) {
  return webkit_web_view_get_zoom_level(window.GetWebView());
}

TEST(GtkWebkitWindowTest, DefaultSizeAndLoadingPageUntilReady) {
  auto window = makeWindow();
  int width = 0, height = 0;
  gtk_window_get_default_size(window->GetGtkWindow(), &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 720);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window->GetGtkWindow())));
  EXPECT_EQ(window->GetVisiblePage(), "loading");

  window->Show(WINDOW_SHOW_WINDOWED);
  // Mapping happens asynchronously, so the loop runs until the window is on screen before the
  // stack is read.
  ASSERT_TRUE(
      RunLoopUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window->GetGtkWindow())); }));
  GtkWidget* stack = webview_test::windowChild(window->GetGtkWindow());
  GtkWidget* label = gtk_stack_get_child_by_name(GTK_STACK(stack), "loading");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Initializing Braidnet...");
  EXPECT_EQ(window->GetVisiblePage(), "loading");

  // From another thread the switch waits for the main loop.
  std::thread([&] { window->SetPageReady(); }).join();
  // join has returned, but the switch is only queued, so the loading page stays until the main
  // loop runs.
  EXPECT_EQ(window->GetVisiblePage(), "loading");
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetVisiblePage() == "webview"; }));
}

// Titled "Braidnet" until the page gives a title, and again when a page has
// none (never the application id, nor empty).
TEST(GtkWebkitWindowTest, TitleIsTheProductUntilThePageGivesOne) {
  auto window = makeWindow();
  GtkWindow* gtkWindow = window->GetGtkWindow();
  EXPECT_STREQ(gtk_window_get_title(gtkWindow), "Braidnet");

  WebKitWebView* view = window->GetWebView();
  webkit_web_view_load_html(view, "<title>Page title</title>", "about:blank");
  // WebKit reports title changes asynchronously, so each expectation waits on the loop.
  ASSERT_TRUE(RunLoopUntil([&] { return g_strcmp0(gtk_window_get_title(gtkWindow), "Page title") == 0; }));
  webkit_web_view_load_html(view, "<p>untitled</p>", "about:blank");
  ASSERT_TRUE(RunLoopUntil([&] { return g_strcmp0(gtk_window_get_title(gtkWindow), "Braidnet") == 0; }));
  // Waiting for the load to end makes sure a late title update can't change the value checked
  // next.
  RunLoopUntil([&] { return !webkit_web_view_is_loading(view); });
  EXPECT_STREQ(gtk_window_get_title(gtkWindow), "Braidnet");
}

// Taskbars show the app's icon from the theme (GTK 4 on X11 gives a window
// no icon of its own unless it names one).
TEST(GtkWebkitWindowTest, NamesTheAppIcon) {
  auto window = makeWindow();
  EXPECT_STREQ(gtk_window_get_icon_name(window->GetGtkWindow()), "quillmarsh-braidnetui");
}

TEST(GtkWebkitWindowTest, SmallerSizeIsKept) {
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(450, 675));
  int width = 0, height = 0;
  gtk_window_get_default_size(window->GetGtkWindow(), &width, &height);
  EXPECT_EQ(width, 450);
  EXPECT_EQ(height, 675);
}

TEST(GtkWebkitWindowTest, ZoomKeysStopAtTheLimits) {
  auto window = makeWindow();
  testing_util::LogCollector log;
  // Five Control+= steps go from 1.0 through 1.1, 1.2, 1.3 and 1.4 to 1.5, the upper limit.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(window->HandleKey(GDK_KEY_equal, kControl));
  EXPECT_NEAR(zoomOf(*window), 1.5, 1e-9);
  // At the limit the key is still taken.
  EXPECT_TRUE(
      window->HandleKey(GDK_KEY_plus, static_cast<GdkModifierType>(kControl | GDK_SHIFT_MASK)));
  EXPECT_NEAR(zoomOf(*window), 1.5, 1e-9);
  // Six log lines for six taken zoom-in keys, counting the one refused at the limit.
  EXPECT_EQ(log.Count("have zoom in"), 6);
  // Without Control the page gets the key.
  EXPECT_FALSE(window->HandleKey(GDK_KEY_plus, kNone));
  EXPECT_FALSE(window->HandleKey(GDK_KEY_minus, GDK_SHIFT_MASK));

  // Control+0 resets to 1.0 from any level.
  EXPECT_TRUE(window->HandleKey(GDK_KEY_0, kControl));
  EXPECT_DOUBLE_EQ(zoomOf(*window), 1.0);
  // Three Control+minus steps go from 1.0 to 0.7, the lower limit. Control+underscore is then
  // taken but goes no lower.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(window->HandleKey(GDK_KEY_minus, kControl));
  EXPECT_NEAR(zoomOf(*window), 0.7, 1e-9);
  EXPECT_TRUE(window->HandleKey(GDK_KEY_underscore, kControl));
  EXPECT_NEAR(zoomOf(*window), 0.7, 1e-9);
  // A Control combination with no zoom meaning is passed on to the page.
  EXPECT_FALSE(window->HandleKey(GDK_KEY_a, kControl));

  // Keys change only the view: showing again returns to the stored zoom.
  EXPECT_DOUBLE_EQ(window->GetState().zoom, 1.0);
  window->ApplyZoom();
  EXPECT_DOUBLE_EQ(zoomOf(*window), 1.0);
}

TEST(GtkWebkitWindowTest, ControlWheelZoomsAndIsStored) {
  auto window = makeWindow();
  // A step without Control, or a zero delta, is refused. A negative delta zooms in and a positive
  // one zooms out.
  EXPECT_FALSE(window->HandleScroll(-1, kNone));
  EXPECT_FALSE(window->HandleScroll(0, kControl));
  // The size of the delta doesn't matter: -5.5 is a single step, from 1.0 to 1.1.
  EXPECT_TRUE(window->HandleScroll(-5.5, kControl));
  EXPECT_NEAR(zoomOf(*window), 1.1, 1e-9);
  EXPECT_NEAR(window->GetState().zoom, 1.1, 1e-9);
  // Of these six steps, four go from 1.1 down to 0.7 and the last two are held at the lower limit.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(window->HandleScroll(0.2, kControl));
  EXPECT_NEAR(zoomOf(*window), 0.7, 1e-9);
  EXPECT_NEAR(window->GetState().zoom, 0.7, 1e-9);
}

TEST(GtkWebkitWindowTest, F11TogglesKioskAndF12OpensTheInspector) {
  auto window = makeWindow();
  EXPECT_TRUE(window->HandleKey(GDK_KEY_F11, kNone));
  EXPECT_TRUE(window->GetState().kiosk);
  // F11 toggles kiosk whether or not Control is held.
  EXPECT_TRUE(window->HandleKey(GDK_KEY_F11, kControl));
  EXPECT_FALSE(window->GetState().kiosk);
  // For F12 only the taken result is checked; the inspector itself is not looked at.
  EXPECT_TRUE(window->HandleKey(GDK_KEY_F12, kNone));
}

TEST(GtkWebkitWindowTest, HardwareAccelerationFollowsTheDefault) {
  auto window = makeWindow();
  auto other = makeWindow();
  // The false argument loads the state without saving it to settings.
  IWebWindow::SetDefaultHwaState(HWA_OFF, false);
  EXPECT_FALSE(gtkcompat::hardwareAccelerationIsOn(window->GetWebView()));
  EXPECT_FALSE(gtkcompat::hardwareAccelerationIsOn(other->GetWebView()));
  IWebWindow::SetDefaultHwaState(HWA_ON, false);
  EXPECT_TRUE(gtkcompat::hardwareAccelerationIsOn(window->GetWebView()));
  IWebWindow::SetDefaultHwaState(HWA_AUTO, false);
  // AUTO depends on this machine's DRI and ARM findings, so the expected value comes from the same
  // probe.
  const bool probeSaysOn =
      hwaPolicyFor(HWA_AUTO, probeHwaFindings(machineHwaProbeSources())) == HwaPolicy::kAlways;
  EXPECT_EQ(gtkcompat::hardwareAccelerationIsOn(window->GetWebView()), probeSaysOn);
  // A new window gets the current choice at once.
  IWebWindow::SetDefaultHwaState(HWA_OFF, false);
  auto third = makeWindow();
  EXPECT_FALSE(gtkcompat::hardwareAccelerationIsOn(third->GetWebView()));
  // The test ends on AUTO, the value the other tests also return to.
  IWebWindow::SetDefaultHwaState(HWA_AUTO, false);
}

// A loopback port with nothing listening on it.
int closedPort() {
  // The zeroed address asks for port 0, so the kernel picks a free port. getsockname reads the
  // port back, and the socket closes without ever listening, so connections to that port are
  // refused.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(GtkWebkitWindowTest, FailedLoadsOfThePageAreRetriedFortyTimes) {
  // A 5 ms reload delay lets forty retries fit within the timeout; the delay is set back to 500 at
  // the end.
  GtkWebkitWindow::SetReloadDelayForTesting(5);
  testing_util::LogCollector log;
  auto window = makeWindow();
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/index.html";
  window->LoadUrl(url);
  // 41 failures: the first load plus forty retries, the last of which logs "retry 40".
  ASSERT_TRUE(RunLoopUntil([&] { return log.Count("UI page load failed") >= 41; }, 30000));
  // Running on for another 200 ms shows that no 42nd attempt follows.
  RunLoopFor(200);
  EXPECT_EQ(log.Count("UI page load failed"), 41);
  EXPECT_EQ(log.Count("), retry 40"), 1);
  GtkWebkitWindow::SetReloadDelayForTesting(500);
}

TEST(GtkWebkitWindowTest, FailedLoadAfterReadyIsNotRetried) {
  GtkWebkitWindow::SetReloadDelayForTesting(5);
  testing_util::LogCollector log;
  auto window = makeWindow();
  // Once the page is marked ready, a failed load gets no retry.
  window->SetPageReady();
  window->LoadUrl("http://127.0.0.1:" + std::to_string(closedPort()) + "/index.html");
  ASSERT_TRUE(RunLoopUntil([&] { return !webkit_web_view_is_loading(window->GetWebView()); }));
  // The extra loop time gives any 5 ms retry the chance to appear in the log.
  RunLoopFor(100);
  EXPECT_EQ(log.Count("UI page load failed"), 0);
  GtkWebkitWindow::SetReloadDelayForTesting(500);
}

TEST(GtkWebkitWindowTest, ClosedWindowIgnoresCallsAndLateWork) {
  auto window = makeWindow();
  auto callbacks = std::make_shared<WindowCallbacks>();
  int closed = 0;
  callbacks->onClose = [&](IWebWindow*) { ++closed; };
  window->SetCallbacks(callbacks);
  window->Show(WINDOW_SHOW_WINDOWED);
  // Close fires onClose once and drops both GTK pointers. The calls that follow are only required
  // not to crash and not to create a dialog.
  window->Close();
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(window->GetGtkWindow(), nullptr);
  EXPECT_EQ(window->GetWebView(), nullptr);
  EXPECT_FALSE(window->IsPageLoaded());
  window->Show(WINDOW_SHOW_KIOSK);
  window->Hide();
  window->Focus();
  window->Close();
  window->PostMessage("{}");
  window->ShowAlert("late", 0, "", "g");
  EXPECT_EQ(window->GetDialog(), nullptr);

  // Work queued from another thread for a window that is then destroyed
  // finds nothing when the main loop gets to it.
  std::weak_ptr<GtkWebkitWindow> weak = window;
  // A PostMessage from another thread queues work for the main loop instead of running it at once.
  std::thread([&] { window->PostMessage("{}"); }).join();
  // The last reference goes while that work is still queued, so the 50 ms loop runs it after the
  // window is destroyed.
  window.reset();
  EXPECT_TRUE(weak.expired());
  RunLoopFor(50);
}

}  // namespace
