// GtkWebkitWindow on GTK 3 and WebKit2GTK 4.0: construction, the window's
// event signals, the show modes and the teardown.

#include <memory>

#include "desktopui/webview/gtkwebkitwindow.h"
#include "rtc_base/logging.h"

namespace {

constexpr int kNotWindowed =
    GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN;

}  // namespace

struct GtkWebkitWindow::ToolkitState {
  gulong destroyId = 0;
  gulong deleteId = 0;  // the hide-on-close handler
  gulong viewCloseId = 0;
  gulong windowStateId = 0;
  gulong keyPressId = 0;
  gulong scrollId = 0;
  gulong configureId = 0;
  gulong scriptMessageId = 0;

  static void OnWindowDestroy(GtkWidget* widget, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnWebViewClose(WebKitWebView* view, gpointer self);
  static gboolean OnWindowStateEvent(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean OnKeyPressEvent(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnScrollEvent(GtkWidget* widget, GdkEventScroll* event, gpointer self);
  static gboolean OnConfigureEvent(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static void OnScriptMessage(WebKitUserContentManager* manager, WebKitJavascriptResult* result,
                              gpointer self);
};

GtkWebkitWindow::GtkWebkitWindow(int width, int height)
    : toolkit(std::make_unique<ToolkitState>()) {
  CreateWidgets(width, height);
  gtk_container_add(GTK_CONTAINER(window), stack);

  ToolkitState& tk = *toolkit;
  tk.destroyId =
      g_signal_connect(window, "destroy", G_CALLBACK(ToolkitState::OnWindowDestroy), this);
  tk.viewCloseId = g_signal_connect(view, "close", G_CALLBACK(ToolkitState::OnWebViewClose), this);
  ConnectSharedViewSignals();
  tk.windowStateId = g_signal_connect(window, "window-state-event",
                                      G_CALLBACK(ToolkitState::OnWindowStateEvent), this);
  // Key events reach the top-level window before its focus widget, so the
  // zoom keys are seen even when the page would take them.
  tk.keyPressId =
      g_signal_connect(window, "key-press-event", G_CALLBACK(ToolkitState::OnKeyPressEvent), this);
  tk.scrollId =
      g_signal_connect(window, "scroll-event", G_CALLBACK(ToolkitState::OnScrollEvent), this);
  tk.configureId =
      g_signal_connect(window, "configure-event", G_CALLBACK(ToolkitState::OnConfigureEvent), this);
  gtk_drag_dest_unset(GTK_WIDGET(view));

  ApplyHardwareAccelerationPolicy();

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  tk.scriptMessageId = g_signal_connect(manager, "script-message-received::braidnet",
                                        G_CALLBACK(ToolkitState::OnScriptMessage), this);
  InstallPageBridge(manager);
}

GtkWebkitWindow::~GtkWebkitWindow() { Teardown(); }

void GtkWebkitWindow::Teardown() {
  EndDialog();
  ToolkitState& tk = *toolkit;
  if (window) {
    for (gulong id : {tk.destroyId, tk.deleteId, tk.windowStateId, tk.keyPressId, tk.scrollId,
                      tk.configureId}) {
      if (id) g_signal_handler_disconnect(window, id);
    }
  }
  if (view && tk.viewCloseId) g_signal_handler_disconnect(view, tk.viewCloseId);
  DisconnectSharedViewSignals();
  if (view && tk.scriptMessageId) {
    g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(view), tk.scriptMessageId);
  }
  tk = ToolkitState();
  DestroyWidgets();
}

void GtkWebkitWindow::SetMinimumSize(int width, int height) {
  if (!window) return;
  GdkGeometry hints{};
  hints.min_width = width;
  hints.min_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void GtkWebkitWindow::RunMainLoop() { gtk_main(); }

// The user's close only hides the window (no onHide). One handler does it
// however often this is called; Teardown takes it away with the others.
void GtkWebkitWindow::SetHideOnClose() {
  if (!window || toolkit->deleteId) return;
  toolkit->deleteId =
      g_signal_connect(window, "delete-event", G_CALLBACK(ToolkitState::OnDeleteEvent), this);
}

void GtkWebkitWindow::SetDeveloperExtras(bool enable) {
  if (view) webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view), enable);
}

void GtkWebkitWindow::ApplyMode() { IWebWindow::ApplyMode(); }

namespace {

// The first steps of the decorated modes: shown, out of fullscreen, with
// decorations, not minimized.
void showDecorated(GtkWindow* gtkWindow) {
  gtk_widget_show_all(GTK_WIDGET(gtkWindow));
  gtk_window_unfullscreen(gtkWindow);
  gtk_window_set_decorated(gtkWindow, TRUE);
  gtk_window_deiconify(gtkWindow);
}

}  // namespace

void GtkWebkitWindow::ShowKiosk() {
  if (!window) return;
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  gtk_widget_show_all(window);
  gtk_window_deiconify(gtkWindow);
  gtk_window_set_decorated(gtkWindow, FALSE);
  gtk_window_fullscreen(gtkWindow);
}

void GtkWebkitWindow::ShowMaximized() {
  if (!window) return;
  showDecorated(GTK_WINDOW(window));
  gtk_window_maximize(GTK_WINDOW(window));
}

void GtkWebkitWindow::ShowWindowed() {
  if (!window) return;
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  std::lock_guard<std::recursive_mutex> lock(mutex);
  const bool placed = state.width != 0 && state.height != 0;
  // A hidden window gets its place before it is shown, so that the window
  // manager puts it there instead of choosing a place of its own.
  if (placed && !gtk_widget_get_visible(window)) {
    gtk_window_move(gtkWindow, state.x, state.y);
    gtk_window_resize(gtkWindow, state.width, state.height);
  }
  showDecorated(gtkWindow);
  gtk_window_unmaximize(gtkWindow);
  if (placed) {
    gtk_window_move(gtkWindow, state.x, state.y);
    gtk_window_resize(gtkWindow, state.width, state.height);
  }
}

void GtkWebkitWindow::ToolkitState::OnWindowDestroy(GtkWidget* widget, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->Close();
}

gboolean GtkWebkitWindow::ToolkitState::OnDeleteEvent(GtkWidget* widget, GdkEvent* event,
                                                      gpointer self) {
  if (static_cast<GtkWebkitWindow*>(self)->closing) return FALSE;
  gtk_widget_hide(widget);
  return TRUE;
}

void GtkWebkitWindow::ToolkitState::OnWebViewClose(WebKitWebView* view, gpointer self) {
  // A window without a parent (every window) is torn down by Close, its
  // GTK window included.
  static_cast<GtkWebkitWindow*>(self)->Close();
}

gboolean GtkWebkitWindow::ToolkitState::OnWindowStateEvent(GtkWidget* widget,
                                                           GdkEventWindowState* event,
                                                           gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  std::lock_guard<std::recursive_mutex> lock(window->mutex);
  if (window->closing || window->state.kiosk) return FALSE;
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    window->minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  } else if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    window->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  }
  return FALSE;
}

gboolean GtkWebkitWindow::ToolkitState::OnKeyPressEvent(GtkWidget* widget, GdkEventKey* event,
                                                        gpointer self) {
  if (event->type != GDK_KEY_PRESS) return FALSE;
  return static_cast<GtkWebkitWindow*>(self)->HandleKey(event->keyval,
                                                        static_cast<GdkModifierType>(event->state));
}

// Only the wheel's single steps count; smooth scrolling goes to the page.
gboolean GtkWebkitWindow::ToolkitState::OnScrollEvent(GtkWidget* widget, GdkEventScroll* event,
                                                      gpointer self) {
  if (event->type != GDK_SCROLL) return FALSE;
  const auto modifiers = static_cast<GdkModifierType>(event->state);
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (event->direction == GDK_SCROLL_UP) return window->HandleScroll(-1, modifiers);
  if (event->direction == GDK_SCROLL_DOWN) return window->HandleScroll(1, modifiers);
  return FALSE;
}

gboolean GtkWebkitWindow::ToolkitState::OnConfigureEvent(GtkWidget* widget,
                                                         GdkEventConfigure* event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (!event || event->type != GDK_CONFIGURE) return FALSE;
  std::lock_guard<std::recursive_mutex> lock(window->mutex);
  if (window->closing || window->minimized || window->state.kiosk || window->state.maximized) {
    return FALSE;
  }
  // A show mode changes the flags before the window manager has answered:
  // the size of a maximized or fullscreen window that is still on its way
  // out must not become the windowed size.
  GdkWindow* gdkWindow = gtk_widget_get_window(widget);
  if (gdkWindow && (gdk_window_get_state(gdkWindow) & kNotWindowed)) return FALSE;
  // The event places the inside of the window; gtk_window_move places its
  // frame. The position is kept the way ShowWindowed hands it back, or the
  // window would creep by its title bar each time it is shown.
  gtk_window_get_position(GTK_WINDOW(widget), &window->state.x, &window->state.y);
  window->state.width = event->width;
  window->state.height = event->height;
  return FALSE;
}

void GtkWebkitWindow::ToolkitState::OnScriptMessage(WebKitUserContentManager* manager,
                                                    WebKitJavascriptResult* result, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->DispatchScriptValue(
      webkit_javascript_result_get_js_value(result), "Error handline message: ");
}
