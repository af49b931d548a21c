// Show modes with a window manager (the test runs on a display of its own
// with openbox, see with_wm.sh).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/webview/gtktestcompat.h"
#include "tests/webview/gtktestenv.h"
#include "tests/webview/recordingwindow.h"

namespace {

using webview_test::RecordingWindow;
using webview_test::RunLoopFor;
using webview_test::RunLoopUntil;

struct Look {
  bool visible, maximized, fullscreen, decorated;
  bool operator==(const Look& o) const {
    return visible == o.visible && maximized == o.maximized && fullscreen == o.fullscreen &&
           decorated == o.decorated;
  }
};

std::ostream& operator<<(std::ostream& os, const Look& l) {
  return os << "{visible " << l.visible << ", maximized " << l.maximized << ", fullscreen "
            << l.fullscreen << ", decorated " << l.decorated << "}";
}

Look lookOf(GtkWebkitWindow& window) {
  GtkWindow* w = window.GetGtkWindow();
  return {gtk_widget_get_mapped(GTK_WIDGET(w)) != 0, gtk_window_is_maximized(w) != 0,
          webview_test::isFullscreen(w), gtk_window_get_decorated(w) != 0};
}

std::pair<int, int> surfaceSize(GtkWebkitWindow& window) {
  return webview_test::surfaceSize(window.GetGtkWindow());
}

// Resizes the window the way a user would, through the window manager.
void resizeByWindowManager(GtkWebkitWindow& window, int width, int height) {
  const std::string command = "xdotool windowsize " +
                              std::to_string(webview_test::x11Window(window.GetGtkWindow())) + " " +
                              std::to_string(width) + " " + std::to_string(height);
  ASSERT_EQ(system(command.c_str()), 0);
}

const Look kWindowed{true, false, false, true};
const Look kMaximized{true, true, false, true};
const Look kKiosk{true, false, true, false};

// Waits for the window manager to settle on |want|.
::testing::AssertionResult reaches(GtkWebkitWindow& window, const Look& want) {
  if (RunLoopUntil([&] { return lookOf(window) == want; }, 5000)) {
    RunLoopFor(100);
    if (lookOf(window) == want) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "window is " << lookOf(window) << ", wanted " << want;
}

TEST(ShowModesTest, ModeTableIncludingKioskAndBack) {
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(reaches(*window, kWindowed));
  EXPECT_TRUE(RunLoopUntil([&] { return surfaceSize(*window) == std::make_pair(1280, 720); }))
      << surfaceSize(*window).first << "x" << surfaceSize(*window).second;

  window->Show(WINDOW_SHOW_MAXIMIZED);
  EXPECT_TRUE(reaches(*window, kMaximized));
  window->Show(WINDOW_SHOW_KIOSK);
  EXPECT_TRUE(reaches(*window, kKiosk));
  // F11 leaves kiosk for the mode held before it: maximized.
  window->HandleKey(GDK_KEY_F11, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(reaches(*window, kMaximized));
  window->Show(WINDOW_SHOW_WINDOWED);
  EXPECT_TRUE(reaches(*window, kWindowed));
  window->HandleKey(GDK_KEY_F11, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(reaches(*window, kKiosk));
  window->ToggleKiosk();
  EXPECT_TRUE(reaches(*window, kWindowed));
  // Showing again in the same mode leaves the window as it is.
  window->Show(WINDOW_SHOW_BY_SETTINGS);
  EXPECT_TRUE(reaches(*window, kWindowed));
}

TEST(ShowModesTest, WindowManagerChangesAreFollowed) {
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(reaches(*window, kWindowed));
  // A user's resize is remembered while windowed.
  resizeByWindowManager(*window, 900, 600);
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetState().width == 900; }, 5000));
  EXPECT_EQ(window->GetState().height, 600);
  // A user's maximize becomes the window's mode, and stays out of the size.
  gtk_window_maximize(window->GetGtkWindow());
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetState().maximized; }, 5000));
  RunLoopFor(200);
  EXPECT_EQ(window->GetState().width, 900);
  gtk_window_unmaximize(window->GetGtkWindow());
  ASSERT_TRUE(RunLoopUntil([&] { return !window->GetState().maximized; }, 5000));
  // Windowed again, the window comes back at the remembered size.
  window->Show(WINDOW_SHOW_MAXIMIZED);
  ASSERT_TRUE(reaches(*window, kMaximized));
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(reaches(*window, kWindowed));
  EXPECT_TRUE(RunLoopUntil([&] { return surfaceSize(*window) == std::make_pair(900, 600); }, 5000));
  EXPECT_EQ(window->GetState().width, 900);
}

TEST(ShowModesTest, CloseAfterHideOnCloseOnlyHides) {
  auto window = std::make_shared<RecordingWindow>();
  window->SetHideOnClose();
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(reaches(*window, kWindowed));
  window->ClearPosted();
  gtk_window_close(window->GetGtkWindow());
  ASSERT_TRUE(
      RunLoopUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(window->GetGtkWindow())); }));
  EXPECT_NE(window->GetWebView(), nullptr);
  EXPECT_TRUE(window->Posted().empty());
  // The window comes back as it was.
  window->Show(WINDOW_SHOW_BY_SETTINGS);
  EXPECT_TRUE(reaches(*window, kWindowed));
}

TEST(ShowModesTest, CloseWithoutHideOnCloseTearsDown) {
  auto window = std::make_shared<RecordingWindow>();
  window->Show(WINDOW_SHOW_WINDOWED);
  ASSERT_TRUE(reaches(*window, kWindowed));
  gtk_window_close(window->GetGtkWindow());
  ASSERT_TRUE(RunLoopUntil([&] { return window->GetGtkWindow() == nullptr; }));
  EXPECT_EQ(window->Posted().back(), "{\"type\":\"onHide\"}");
}

}  // namespace
