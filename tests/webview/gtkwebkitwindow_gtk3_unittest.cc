// What only the GTK 3 window does: its construction details, developer
// extras, and its handlers of the window's state, configure, scroll and
// delete events, driven here with events made by the test.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "desktopui/webview/gtkwebkitwindow.h"
#include "tests/webview/gtktestenv.h"

namespace {

using webview_test::RunLoopUntil;

// A real window that shows its minimized flag.
class Gtk3Window : public GtkWebkitWindow {
 public:
  // Built directly with -1, -1, the same sizes the other tests give createWebWindow, so the
  // subclass can expose the base's minimized member.
  Gtk3Window() : GtkWebkitWindow(-1, -1) {}
  bool Minimized() const { return minimized; }
};

// Emits |event| as the window's |signal|; true when a handler took it.
bool emit(GtkWebkitWindow& window, const char* signal, GdkEvent* event) {
  // Receives the handler's gboolean result and stays FALSE when nothing sets it.
  gboolean taken = FALSE;
  g_signal_emit_by_name(window.GetGtkWindow(), signal, event, &taken);
  // The event is freed after emission, so callers pass a fresh gdk_event_new result and must not
  // touch it afterwards.
  gdk_event_free(event);
  return taken;
}

bool windowState(GtkWebkitWindow& window, int changed, int now) {
  GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
  // changed marks which bits this event changes, and now is the whole new state. Both are taken as
  // ints so tests can OR GdkWindowState bits.
  event->window_state.changed_mask = static_cast<GdkWindowState>(changed);
  event->window_state.new_window_state = static_cast<GdkWindowState>(now);
  return emit(window, "window-state-event", event);
}

void configure(GtkWebkitWindow& window, int x, int y, int width, int height) {
  GdkEvent* event = gdk_event_new(GDK_CONFIGURE);
  event->configure.x = x;
  event->configure.y = y;
  event->configure.width = width;
  event->configure.height = height;
  // The handler's return value is dropped; callers read the effect through GetState.
  emit(window, "configure-event", event);
}

bool scroll(GtkWebkitWindow& window, GdkScrollDirection direction, int modifiers) {
  GdkEvent* event = gdk_event_new(GDK_SCROLL);
  event->scroll.direction = direction;
  // The modifier mask, such as GDK_CONTROL_MASK, goes in the event's state field.
  event->scroll.state = static_cast<guint>(modifiers);
  return emit(window, "scroll-event", event);
}

double zoomOf(GtkWebkitWindow& window) {
  return webkit_web_view_get_zoom_level(window.GetWebView());
}

TEST(Gtk3WindowTest, ConstructionDetails) {
  // A zero width and a small height are passed to see how the default size receives them.
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(0, 5));
  GtkWindow* gtkWindow = window->GetGtkWindow();
  int width = -1, height = -1;
  gtk_window_get_default_size(gtkWindow, &width, &height);
  // 0 is no default size: GTK 3 keeps it as its smallest, 1.
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 5);
  EXPECT_STREQ(gtk_window_get_icon_name(gtkWindow), "quillmarsh-braidnetui");
  EXPECT_EQ(gtk_window_get_titlebar(gtkWindow), nullptr);
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(window->GetWebView())), nullptr);
  // The window has to be a GtkApplicationWindow to belong to the application registered by the
  // test environment.
  EXPECT_TRUE(GTK_IS_APPLICATION_WINDOW(gtkWindow));
}

TEST(Gtk3WindowTest, DeveloperExtrasFollowTheCall) {
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
  WebKitSettings* settings = webkit_web_view_get_settings(window->GetWebView());
  // Windows of the shipped branch start without them.
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  window->SetDeveloperExtras(true);
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(settings));
  window->SetDeveloperExtras(false);
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
  window->Close();
  // After Close these calls only have to return without crashing.
  window->SetDeveloperExtras(true);
  window->SetMinimumSize(450, 675);
}

TEST(Gtk3WindowTest, IconifiedBitWinsOverMaximizedInOneStateEvent) {
  auto window = std::make_shared<Gtk3Window>();
  const int iconified = GDK_WINDOW_STATE_ICONIFIED;
  const int maximized = GDK_WINDOW_STATE_MAXIMIZED;
  // Both bits change in one event. The window becomes minimized, not maximized, and the handler
  // returns FALSE, so emission carries on.
  EXPECT_FALSE(windowState(*window, iconified | maximized, iconified | maximized));
  EXPECT_TRUE(window->Minimized());
  EXPECT_FALSE(window->GetState().maximized);
  // Only the maximized bit is in changed this time, so it is applied even though iconified is
  // still set in the new state.
  windowState(*window, maximized, iconified | maximized);
  EXPECT_TRUE(window->GetState().maximized);
  // Iconified is cleared while maximized stays set, so the window leaves minimized and stays
  // maximized.
  windowState(*window, iconified, maximized);
  EXPECT_FALSE(window->Minimized());
  EXPECT_TRUE(window->GetState().maximized);
  // A changed maximized bit with an all-clear new state turns maximized off.
  windowState(*window, maximized, 0);
  EXPECT_FALSE(window->GetState().maximized);
}

TEST(Gtk3WindowTest, ConfigureEventsSaveTheGeometryOnlyWhenWindowed) {
  struct Case {
    const char* name;
    int changed, now;  // a state event before the configure event
    bool saved;
  };
  const int iconified = GDK_WINDOW_STATE_ICONIFIED;
  const int maximized = GDK_WINDOW_STATE_MAXIMIZED;
  const Case cases[] = {
      {"windowed", 0, 0, true},
      {"minimized", iconified, iconified, false},
      {"maximized", maximized, maximized, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_shared<Gtk3Window>();
    // A changed value of 0 means no state event, so the windowed case starts from a plain window.
    if (c.changed) windowState(*window, c.changed, c.now);
    // The position kept is the frame's, which gtk_window_move takes, not the
    // event's inside position.
    gtk_window_move(window->GetGtkWindow(), 10, 20);
    configure(*window, 11, 40, 800, 600);
    // Saved: x and y 10 and 20 from the move, width and height 800 and 600 from the event. Not
    // saved (minimized or maximized): all four fields stay 0.
    const WindowSettings state = window->GetState();
    EXPECT_EQ(state.x, c.saved ? 10 : 0);
    EXPECT_EQ(state.y, c.saved ? 20 : 0);
    EXPECT_EQ(state.width, c.saved ? 800 : 0);
    EXPECT_EQ(state.height, c.saved ? 600 : 0);
  }
}

TEST(Gtk3WindowTest, KioskIgnoresStateAndConfigureEvents) {
  auto window = std::make_shared<Gtk3Window>();
  // In kiosk, the state events below and the configure event have to leave maximized, minimized
  // and the width unchanged.
  window->ToggleKiosk();
  ASSERT_TRUE(window->GetState().kiosk);
  windowState(*window, GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_MAXIMIZED);
  windowState(*window, GDK_WINDOW_STATE_ICONIFIED, GDK_WINDOW_STATE_ICONIFIED);
  configure(*window, 10, 20, 800, 600);
  EXPECT_FALSE(window->GetState().maximized);
  EXPECT_FALSE(window->Minimized());
  EXPECT_EQ(window->GetState().width, 0);
}

TEST(Gtk3WindowTest, OnlyControlWheelStepsZoomAndAreStored) {
  auto window = std::make_shared<Gtk3Window>();
  // Refused: a step without Control, a smooth scroll, and a horizontal step. The zoom stays at
  // 1.0.
  EXPECT_FALSE(scroll(*window, GDK_SCROLL_UP, 0));
  EXPECT_FALSE(scroll(*window, GDK_SCROLL_SMOOTH, GDK_CONTROL_MASK));
  EXPECT_FALSE(scroll(*window, GDK_SCROLL_LEFT, GDK_CONTROL_MASK));
  EXPECT_DOUBLE_EQ(zoomOf(*window), 1.0);
  // Extra Shift doesn't stop Control+up. One step raises 1.0 to 1.1, in both the view and the
  // stored state.
  EXPECT_TRUE(scroll(*window, GDK_SCROLL_UP, GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_NEAR(zoomOf(*window), 1.1, 1e-9);
  EXPECT_NEAR(window->GetState().zoom, 1.1, 1e-9);
  // One step down returns to 1.0, so each step is 0.1 either way.
  EXPECT_TRUE(scroll(*window, GDK_SCROLL_DOWN, GDK_CONTROL_MASK));
  EXPECT_NEAR(window->GetState().zoom, 1.0, 1e-9);
}

TEST(Gtk3WindowTest, DeleteEventHidesUntilClosed) {
  auto window = std::make_shared<Gtk3Window>();
  // The second call is there to show that repeating it is accepted.
  window->SetHideOnClose();
  window->SetHideOnClose();
  window->Show(WINDOW_SHOW_WINDOWED);
  GtkWindow* gtkWindow = window->GetGtkWindow();
  // The handler returns TRUE, so GTK doesn't destroy the window; it is only hidden.
  EXPECT_TRUE(emit(*window, "delete-event", gdk_event_new(GDK_DELETE)));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(gtkWindow)));

  // Once the window object is gone no handler of it is left on the GTK
  // window, which may outlive it.
  g_object_ref(gtkWindow);
  Gtk3Window* raw = window.get();
  window.reset();
  // raw serves only as the user-data value to match. A result of 0 means no handler connected with
  // it is left.
  EXPECT_EQ(g_signal_handler_find(gtkWindow, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, raw), 0u);
  g_object_unref(gtkWindow);
}

TEST(Gtk3WindowTest, DestroyedGtkWindowOrPageCloseClosesTheWindow) {
  struct Case {
    const char* name;
    std::function<void(GtkWebkitWindow&)> end;
  };
  const Case cases[] = {
      {"GTK window destroyed",
       [](GtkWebkitWindow& w) { gtk_widget_destroy(GTK_WIDGET(w.GetGtkWindow())); }},
      {"page closed its window",
       [](GtkWebkitWindow& w) { g_signal_emit_by_name(w.GetWebView(), "close"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = std::make_shared<Gtk3Window>();
    auto callbacks = std::make_shared<WindowCallbacks>();
    int closed = 0;
    callbacks->onClose = [&](IWebWindow*) { ++closed; };
    window->SetCallbacks(callbacks);
    window->SetHideOnClose();
    window->Show(WINDOW_SHOW_WINDOWED);
    // Either ending has to fire onClose exactly once, even with hide-on-close set, and clear both
    // pointers.
    c.end(*window);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(window->GetGtkWindow(), nullptr);
    EXPECT_EQ(window->GetWebView(), nullptr);
  }
}

TEST(Gtk3WindowTest, ClosedWindowLeavesTheApplication) {
  // The throwaway window only leads to the application; its shared pointer is dropped at the end
  // of the statement.
  GtkApplication* app = gtk_window_get_application(
      std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1))->GetGtkWindow());
  ASSERT_NE(app, nullptr);
  // Counts are relative, so windows left over from earlier tests don't matter.
  const guint before = g_list_length(gtk_application_get_windows(app));
  // Never shown: GTK has no window-manager close for it, yet Close ends it.
  auto window = std::static_pointer_cast<GtkWebkitWindow>(createWebWindow(-1, -1));
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), before + 1);
  // Close has to detach the window from the application at once, without a main-loop turn.
  window->Close();
  EXPECT_EQ(g_list_length(gtk_application_get_windows(app)), before);
}

}  // namespace
