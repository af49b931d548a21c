// GtkWebkitWindow on GTK 4 and WebKitGTK 6.0: construction, the window's
// signals and controllers, the show modes and the teardown.

#include <memory>

#include "desktopui/webview/gtkwebkitwindow.h"
#include "rtc_base/logging.h"

// Sets up the web window on GTK 4 and WebKitGTK 6.0. The constructor builds the shared widgets,
// gives the window a header bar and the stack, and connects the close, maximize, default-width,
// key, scroll and script-message handlers; ToolkitState keeps their ids and the two controllers.
// The key and scroll controllers run in the capture phase and hand their events to the shared
// HandleKey and HandleScroll. The maximized and default-width notifications keep state.maximized,
// minimized and the windowed size current under the shared mutex, and ApplyMode and ShowWindowed
// read them back. Teardown disconnects each stored handler, releases the controllers and destroys
// the widgets last.
struct GtkWebkitWindow::ToolkitState {
  GtkEventController* keyController = nullptr;
  GtkEventController* scrollController = nullptr;
  // SetHideOnClose disconnects the handler stored here before connecting its own, so at most one
  // close-request handler from this struct is connected at a time.
  gulong closeRequestId = 0;  // the close or the hide-on-close handler
  gulong viewCloseId = 0;
  gulong maximizedId = 0;
  gulong keyPressedId = 0;
  gulong scrollId = 0;
  gulong defaultWidthId = 0;
  gulong scriptMessageId = 0;

  static gboolean OnCloseRequest(GtkWindow* gtkWindow, gpointer self);
  static gboolean OnCloseRequestHide(GtkWindow* gtkWindow, gpointer self);
  static void OnWebViewClose(WebKitWebView* view, gpointer self);
  static void OnMaximizedChanged(GObject* object, GParamSpec* property, gpointer self);
  static void OnDefaultWidthChanged(GObject* object, GParamSpec* property, gpointer self);
  static gboolean OnKeyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode,
                               GdkModifierType modifiers, gpointer self);
  static gboolean OnScroll(GtkEventControllerScroll* controller, double deltaX, double deltaY,
                           gpointer self);
  static void OnScriptMessage(WebKitUserContentManager* manager, JSCValue* value, gpointer self);
};

GtkWebkitWindow::GtkWebkitWindow(int width, int height)
    : toolkit(std::make_unique<ToolkitState>()) {
  CreateWidgets(width, height);
  gtk_window_set_titlebar(GTK_WINDOW(window), gtk_header_bar_new());
  gtk_window_set_child(GTK_WINDOW(window), stack);

  ToolkitState& tk = *toolkit;
  tk.closeRequestId =
      g_signal_connect(window, "close-request", G_CALLBACK(ToolkitState::OnCloseRequest), this);
  tk.viewCloseId = g_signal_connect(view, "close", G_CALLBACK(ToolkitState::OnWebViewClose), this);
  ConnectSharedViewSignals();
  tk.maximizedId = g_signal_connect(window, "notify::maximized",
                                    G_CALLBACK(ToolkitState::OnMaximizedChanged), this);
  // The controllers see events before the web view does, so that the zoom
  // keys and the wheel reach us even when the page would take them.
  tk.keyController = gtk_event_controller_key_new();
  // gtk_widget_add_controller gives the window its own reference; this extra one keeps the
  // controller alive until Teardown has disconnected its handler, and Teardown releases it.
  g_object_ref(tk.keyController);
  gtk_event_controller_set_propagation_phase(tk.keyController, GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(window, tk.keyController);
  tk.keyPressedId = g_signal_connect(tk.keyController, "key-pressed",
                                     G_CALLBACK(ToolkitState::OnKeyPressed), this);
  // Only the vertical axis is asked for, so deltaX carries nothing that OnScroll uses.
  tk.scrollController = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_VERTICAL);
  g_object_ref(tk.scrollController);
  gtk_event_controller_set_propagation_phase(tk.scrollController, GTK_PHASE_CAPTURE);
  gtk_widget_add_controller(window, tk.scrollController);
  tk.scrollId =
      g_signal_connect(tk.scrollController, "scroll", G_CALLBACK(ToolkitState::OnScroll), this);
  tk.defaultWidthId = g_signal_connect(window, "notify::default-width",
                                       G_CALLBACK(ToolkitState::OnDefaultWidthChanged), this);

  ApplyHardwareAccelerationPolicy();

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  tk.scriptMessageId = g_signal_connect(manager, "script-message-received::braidnet",
                                        G_CALLBACK(ToolkitState::OnScriptMessage), this);
  InstallPageBridge(manager);
}

GtkWebkitWindow::~GtkWebkitWindow() { Teardown(); }

void GtkWebkitWindow::Teardown() {
  // Every handler is disconnected while window and view still exist; DestroyWidgets comes last,
  // and after it window and view are null.
  EndDialog();
  ToolkitState& tk = *toolkit;
  if (window && tk.closeRequestId) g_signal_handler_disconnect(window, tk.closeRequestId);
  if (view && tk.viewCloseId) g_signal_handler_disconnect(view, tk.viewCloseId);
  DisconnectSharedViewSignals();
  if (window && tk.maximizedId) g_signal_handler_disconnect(window, tk.maximizedId);
  if (tk.keyController && tk.keyPressedId) {
    g_signal_handler_disconnect(tk.keyController, tk.keyPressedId);
  }
  if (tk.scrollController && tk.scrollId) {
    g_signal_handler_disconnect(tk.scrollController, tk.scrollId);
  }
  if (view && tk.scriptMessageId) {
    g_signal_handler_disconnect(webkit_web_view_get_user_content_manager(view), tk.scriptMessageId);
  }
  if (window && tk.defaultWidthId) g_signal_handler_disconnect(window, tk.defaultWidthId);
  // Zeroing the ids means a second Teardown, for example one from Close and then one from the
  // destructor, finds nothing left to disconnect.
  tk.closeRequestId = tk.viewCloseId = tk.maximizedId = tk.keyPressedId = tk.scrollId =
      tk.defaultWidthId = tk.scriptMessageId = 0;

  // The loop walks the fields' addresses, so each controller can be released and nulled in place.
  for (GtkEventController** controller : {&tk.keyController, &tk.scrollController}) {
    if (*controller) g_object_unref(*controller);
    *controller = nullptr;
  }
  DestroyWidgets();
}

void GtkWebkitWindow::SetMinimumSize(int width, int height) {
  // A size request works as the window's minimum size here.
  if (window) gtk_widget_set_size_request(window, width, height);
}

void GtkWebkitWindow::RunMainLoop() {
  // GTK 4 has no gtk_main, so a fresh loop on the default context runs the events instead.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

void GtkWebkitWindow::SetHideOnClose() {
  if (!window) return;
  ToolkitState& tk = *toolkit;
  // Swapping the handler means a later close request hides the window instead of closing it,
  // however often this is called.
  if (tk.closeRequestId) g_signal_handler_disconnect(window, tk.closeRequestId);
  tk.closeRequestId =
      g_signal_connect(window, "close-request", G_CALLBACK(ToolkitState::OnCloseRequestHide), this);
}

// The developer tools setting is left alone in this build.
void GtkWebkitWindow::SetDeveloperExtras(bool enable) {}

// A window that is shown and already in the wanted mode is only presented; in any other case the
// shared ApplyMode runs the show mode again.
void GtkWebkitWindow::ApplyMode() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (window && gtk_widget_get_visible(window)) {
    GtkWindow* gtkWindow = GTK_WINDOW(window);
    const bool fullscreen = gtk_window_is_fullscreen(gtkWindow);
    // For example, with kiosk off and state.maximized true, a maximized window that is not
    // fullscreen is already in its mode, so it is only presented.
    const bool inMode =
        state.kiosk ? fullscreen
                    : (gtk_window_is_maximized(gtkWindow) == state.maximized && !fullscreen);
    if (inMode) {
      gtk_window_present(gtkWindow);
      return;
    }
  }
  IWebWindow::ApplyMode();
}

// The show modes change a shown window in place. Hiding it first would
// withdraw it, and a window manager drops the state of a withdrawn window: a
// mode asked for while it is still withdrawing the window would be lost.
namespace {

// The first steps of the decorated modes: out of fullscreen, with
// decorations, not minimized.
void prepareDecoratedMode(GtkWindow* gtkWindow) {
  gtk_window_unfullscreen(gtkWindow);
  gtk_window_set_decorated(gtkWindow, TRUE);
  gtk_window_unminimize(gtkWindow);
}

}  // namespace

void GtkWebkitWindow::ShowKiosk() {
  if (!window) return;
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  // The window is not hidden first; see the note above on withdrawn windows.
  gtk_window_unminimize(gtkWindow);
  gtk_window_set_decorated(gtkWindow, FALSE);
  gtk_window_fullscreen(gtkWindow);
  gtk_window_present(gtkWindow);
}

void GtkWebkitWindow::ShowMaximized() {
  if (!window) return;
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  prepareDecoratedMode(gtkWindow);
  gtk_window_maximize(gtkWindow);
  gtk_window_present(gtkWindow);
}

void GtkWebkitWindow::ShowWindowed() {
  if (!window) return;
  GtkWindow* gtkWindow = GTK_WINDOW(window);
  prepareDecoratedMode(gtkWindow);
  gtk_window_unmaximize(gtkWindow);
  // The lock is taken only for reading the saved size, after the GTK calls.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The saved position is not used: GTK 4 doesn't place windows.
  if (state.width != 0 && state.height != 0) {
    // This is the unmaximized size that OnDefaultWidthChanged recorded, so the window comes back
    // at the size it last had while windowed.
    gtk_window_set_default_size(gtkWindow, state.width, state.height);
  }
  gtk_window_present(gtkWindow);
}

gboolean GtkWebkitWindow::ToolkitState::OnCloseRequest(GtkWindow* gtkWindow, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->Close();
  // Returning FALSE lets GTK go on and close the window after Close has run.
  return FALSE;
}

// After SetHideOnClose: the user's close only hides the window (no onHide).
gboolean GtkWebkitWindow::ToolkitState::OnCloseRequestHide(GtkWindow* gtkWindow, gpointer self) {
  // While the window is closing for good, FALSE lets the close go ahead instead of hiding the
  // window.
  if (static_cast<GtkWebkitWindow*>(self)->closing) return FALSE;
  gtk_widget_set_visible(GTK_WIDGET(gtkWindow), FALSE);
  return TRUE;
}

void GtkWebkitWindow::ToolkitState::OnWebViewClose(WebKitWebView* view, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->Close();
}

void GtkWebkitWindow::ToolkitState::OnMaximizedChanged(GObject* object, GParamSpec* property,
                                                       gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  std::lock_guard<std::recursive_mutex> lock(window->mutex);
  // In kiosk mode the flag is left alone, so leaving fullscreen restores the maximized state from
  // before.
  if (window->closing || window->state.kiosk || !window->window) return;
  const bool maximized = gtk_window_is_maximized(GTK_WINDOW(window->window));
  const bool changed = maximized != window->state.maximized;
  window->state.maximized = maximized;
  // Because state.maximized now matches the window, ApplyMode usually just presents it, unless the
  // window is fullscreen.
  if (changed && gtk_widget_get_visible(window->window)) window->ApplyMode();
}

void GtkWebkitWindow::ToolkitState::OnDefaultWidthChanged(GObject* object, GParamSpec* property,
                                                          gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (!window->window) return;
  // minimized is read from the surface's toplevel state on each default-width notification, before
  // the lock is taken.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window));
  if (surface && GDK_IS_TOPLEVEL(surface)) {
    window->minimized =
        (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
  }
  std::lock_guard<std::recursive_mutex> lock(window->mutex);
  // Sizes taken while maximized, minimized, in kiosk mode or while closing are not kept, so the
  // stored size stays the windowed one.
  if (window->closing || window->minimized || window->state.kiosk || window->state.maximized) {
    return;
  }
  // GTK keeps the window's unmaximized size as its default size, already
  // new when this runs (the allocation is not, and is smaller by the
  // decorations): that is the size ShowWindowed gives back.
  gtk_window_get_default_size(GTK_WINDOW(window->window), &window->state.width,
                              &window->state.height);
}

gboolean GtkWebkitWindow::ToolkitState::OnKeyPressed(GtkEventControllerKey* controller,
                                                     guint keyval, guint keycode,
                                                     GdkModifierType modifiers, gpointer self) {
  return static_cast<GtkWebkitWindow*>(self)->HandleKey(keyval, modifiers);
}

gboolean GtkWebkitWindow::ToolkitState::OnScroll(GtkEventControllerScroll* controller,
                                                 double deltaX, double deltaY, gpointer self) {
  // The scroll signal carries no modifiers, so they are read from the event being handled.
  GdkModifierType modifiers =
      gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
  // Every vertical delta goes on with its sign, smooth ones included: one wheel step up gives a
  // deltaY of -1, which HandleScroll takes as zooming in.
  return static_cast<GtkWebkitWindow*>(self)->HandleScroll(deltaY, modifiers);
}

void GtkWebkitWindow::ToolkitState::OnScriptMessage(WebKitUserContentManager* manager,
                                                    JSCValue* value, gpointer self) {
  // In this WebKit the signal hands over the JSCValue itself, with no result object to unwrap.
  static_cast<GtkWebkitWindow*>(self)->DispatchScriptValue(value, "Error handling message: ");
}
