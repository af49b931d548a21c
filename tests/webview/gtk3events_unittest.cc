// The GTK 3 window with a window manager and real input (the test runs on a
// display of its own with openbox, see with_wm.sh): keys and the wheel over
// the page, the minimum size and the saved position of the windowed mode.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktopui/uisettings.h"
#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"

namespace {

using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

// A page whose text field has the focus, so that the page would take every
// key. It is too short to scroll: GTK 3 hands the window only the wheel
// steps that the page leaves unused.
const char kPage[] =
    "<html><body><input id=i autofocus>"
    "<script>document.getElementById('i').focus();</script></body></html>";

class Gtk3EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(600, 400));
    window->SetPageReady();
  }

  void ShowPage() {
    window->Show(WINDOW_SHOW_WINDOWED);
    webkit_web_view_load_html(window->GetWebView(), kPage, "http://127.0.0.1:9550/");
    ASSERT_TRUE(RunLoopUntil([&] {
      return !webkit_web_view_is_loading(window->GetWebView()) &&
             gtk_window_is_active(window->GetGtkWindow());
    }));
    RunLoopFor(200);
  }

  // Runs xdotool with |arguments| on the window.
  // "%WINDOW%" stands for the window's X11 id.
  void Xdotool(const std::string& arguments) {
    const std::string command = "xdotool " + substitute(arguments);
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  double Zoom() { return webkit_web_view_get_zoom_level(window->GetWebView()); }

  bool Mapped() { return gtk_widget_get_mapped(GTK_WIDGET(window->GetGtkWindow())); }
  std::pair<int, int> Size() { return webview_test::surfaceSize(window->GetGtkWindow()); }

  // Shows the window windowed with a saved place for the page |url|.
  void ShowWindowedWithSaved(const std::string& url, int x, int y, int width, int height) {
    WindowSettings saved;
    saved.x = x;
    saved.y = y;
    saved.width = width;
    saved.height = height;
    setWindowSettings(url, saved);
    window->LoadUrl(url);
    window->Show(WINDOW_SHOW_WINDOWED);
  }

  bool Placed(int x, int y, int width, int height) {
    return Mapped() && !gtk_window_is_maximized(window->GetGtkWindow()) &&
           Position() == std::make_pair(x, y) && Size() == std::make_pair(width, height);
  }

  // Where the window manager put the window's frame.
  std::pair<int, int> Position() {
    int x = 0, y = 0;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window->GetGtkWindow())), &x, &y);
    return {x, y};
  }

  std::shared_ptr<GtkWebkitWindow> window;

 private:
  std::string windowId() { return std::to_string(webview_test::x11Window(window->GetGtkWindow())); }
  std::string substitute(std::string text) {
    const std::string mark = "%WINDOW%";
    for (size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), windowId());
    }
    return text;
  }
};

TEST_F(Gtk3EventsTest, KeysReachTheWindowBeforeThePage) {
  ShowPage();
  Xdotool("key --clearmodifiers ctrl+equal");
  ASSERT_TRUE(RunLoopUntil([&] { return Zoom() > 1.05; }, 5000));
  EXPECT_NEAR(Zoom(), 1.1, 1e-9);
  // Without Control the page gets the key.
  Xdotool("key --clearmodifiers plus");
  RunLoopFor(200);
  EXPECT_NEAR(Zoom(), 1.1, 1e-9);
  Xdotool("key --clearmodifiers ctrl+0");
  ASSERT_TRUE(RunLoopUntil([&] { return Zoom() == 1.0; }, 5000));
  Xdotool("key --clearmodifiers F11");
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetState().kiosk; }, 5000));
  EXPECT_TRUE(RunLoopUntil([&] { return webview_test::isFullscreen(window->GetGtkWindow()); }));
}

TEST_F(Gtk3EventsTest, ControlWheelThatThePageLeavesZooms) {
  ShowPage();
  Xdotool("mousemove --window %WINDOW% 300 200");
  Xdotool("keydown ctrl click 4 keyup ctrl");
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetState().zoom > 1.05; }, 5000));
  EXPECT_NEAR(Zoom(), 1.1, 1e-9);
  Xdotool("keydown ctrl click 5 click 5 keyup ctrl");
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetState().zoom < 0.95; }, 5000));
  EXPECT_NEAR(Zoom(), 0.9, 1e-9);
}

TEST_F(Gtk3EventsTest, MinimumSizeHoldsAgainstTheWindowManager) {
  window->SetMinimumSize(450, 675);
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(RunLoopUntil([&] { return Mapped(); }));
  Xdotool("windowsize %WINDOW% 200 200");
  // The window manager's smaller size may show for a moment before the
  // window's minimum is applied: what counts is the size it settles at.
  RunLoopFor(300);
  EXPECT_TRUE(RunLoopUntil(
      [&] {
        const auto size = Size();
        return size.first >= 450 && size.second >= 675;
      },
      5000))
      << Size().first << "x" << Size().second;
}

TEST_F(Gtk3EventsTest, WindowedModeRestoresTheSavedPlace) {
  ShowWindowedWithSaved("about:blank#placed", 40, 60, 800, 500);
  ASSERT_TRUE(RunLoopUntil([&] { return Placed(40, 60, 800, 500); }, 5000))
      << Position().first << "," << Position().second << " " << Size().first << "x"
      << Size().second;
  // Hidden (to the tray) and shown again, the window comes back to the same
  // place, however often: the place it keeps is the one it is moved to.
  for (int round = 0; round < 3; ++round) {
    window->Hide();
    ASSERT_TRUE(RunLoopUntil([&] { return !Mapped(); }));
    RunLoopFor(100);
    window->Show(WINDOW_SHOW_WINDOWED);
    EXPECT_TRUE(RunLoopUntil([&] { return Placed(40, 60, 800, 500); }, 5000))
        << Position().first << "," << Position().second << " " << Size().first << "x"
        << Size().second;
  }
}

TEST_F(Gtk3EventsTest, WindowedModeWithoutASavedHeightLeavesThePlace) {
  ShowWindowedWithSaved("about:blank#noheight", 300, 300, 800, 0);
  ASSERT_TRUE(RunLoopUntil([&] { return Mapped(); }));
  RunLoopFor(300);
  EXPECT_EQ(Size(), std::make_pair(600, 400));
  EXPECT_NE(Position(), std::make_pair(300, 300));
}

// A window whose maximized flag the test can clear, as a show mode does
// before the window manager has answered.
class FlagWindow : public GtkWebkitWindow {
 public:
  FlagWindow() : GtkWebkitWindow(600, 400) {}
  void ClearMaximizedFlag() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    state.maximized = false;
  }
};

TEST(Gtk3ConfigureTest, SizeOfAWindowStillMaximizedIsNotSaved) {
  auto window = std::make_shared<FlagWindow>();
  window->Show(WINDOW_SHOW_MAXIMIZED);
  ASSERT_TRUE(RunLoopUntil([&] {
    return gtk_window_is_maximized(window->GetGtkWindow()) &&
           webview_test::surfaceSize(window->GetGtkWindow()).first > 600;
  }));
  RunLoopFor(200);
  window->ClearMaximizedFlag();
  const WindowSettings before = window->GetState();
  GdkEvent* event = gdk_event_new(GDK_CONFIGURE);
  event->configure.width = 1920;
  event->configure.height = 1000;
  gboolean taken = FALSE;
  g_signal_emit_by_name(window->GetGtkWindow(), "configure-event", event, &taken);
  gdk_event_free(event);
  EXPECT_EQ(window->GetState().width, before.width);
  EXPECT_EQ(window->GetState().height, before.height);
}

}  // namespace
