/*
 * Runs one GTK web window: a top-level window over a stack that shows a loading label, the web
 * view or a local message label, and switches to the view only once the page reports ready.
 * Loading the UI page waits until the page server listens, and a failed load of that page is
 * retried on a timer. Messages pass between program and page only while the committed document
 * counts as ours, which the load-changed handler tracks. Work from other threads reaches the UI
 * thread through idle sources; each timer or idle source holds a heap weak reference, so one that
 * fires after the window is gone does nothing.
 */
#include "desktopui/webview/gtkwebkitwindow.h"

#include <atomic>
#include <utility>

#include "desktopui/basicmessagehandler.h"
#include "desktopui/directories.h"
#include "desktopui/singleton/gtksingletonapp.h"
#include "desktopui/webview/hwaprobe.h"
#include "desktopui/webview/pageorigin.h"
#include "rtc_base/logging.h"

namespace {

// Steps are 0.1 between the bounds below, and Ctrl+0 returns to 1.0.
constexpr double kZoomStep = 0.1;
constexpr double kZoomInBelow = 1.5;
constexpr double kZoomOutAbove = 0.75;
constexpr double kZoomReset = 1.0;
// A failed UI page load is retried at most 40 times, each after reloadDelayMs; at 500 ms that is
// at least 20 seconds of waiting in all.
constexpr int kMaxReloads = 40;
constexpr int kDefaultWidth = 1280;
constexpr int kDefaultHeight = 720;
// Pango sizes are in 1024ths of a point, so 16000 is about 15.6 pt.
const char kLoadingMarkup[] = "<span size=\"16000\">Initializing Braidnet...</span>";
// Atomic, so a store from SetReloadDelayForTesting and a read for a timer on another thread don't
// race.
std::atomic<int> reloadDelayMs{500};

}  // namespace

// make_shared puts the window under a shared_ptr, which weak_from_this needs; a window built
// otherwise would hand out only expired weak references, and WakeUiThread would schedule nothing.
std::shared_ptr<GtkWebkitWindow> CreateGtkWebkitWindow(int width, int height) {
  return std::make_shared<GtkWebkitWindow>(width, height);
}

std::shared_ptr<IWebWindow> createWebWindow(int width, int height) {
  std::shared_ptr<IWebWindow> window = CreateGtkWebkitWindow(width, height);
  window->SetMessageHandler(std::make_shared<BasicMessageHandler>(window));
  // Developer extras are on in any build whose branch name is not master.
  window->SetDeveloperExtras(std::string(BRAIDNET_BRANCH_NAME) != "master");
  IWebWindow::AddToWindowList(window);
  return window;
}

void GtkWebkitWindow::CreateWidgets(int width, int height) {
  // A negative size, such as the -1 that OnCreate passes, picks 1280 by 720; zero passes through
  // as given.
  if (width < 0) width = kDefaultWidth;
  if (height < 0) height = kDefaultHeight;

  GtkApplication* app = GtkSingletonApp::GetInstanceApplication();
  // Without a registered application, a plain top-level window is made instead and the case is
  // logged.
  if (app && g_application_get_is_registered(G_APPLICATION(app))) {
    window = gtk_application_window_new(app);
  } else {
    RTC_LOG(LS_ERROR) << "web window made without a running application";
    window = gtkcompat::newWindow();
  }
  // Our own references keep the pointers valid until Teardown, whatever
  // GTK does with the widgets meanwhile.
  g_object_ref(window);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  // Untitled, the window would show the application id until the page
  // gives its title (seconds on a first start).
  gtk_window_set_title(GTK_WINDOW(window), kDefaultWindowTitle);
  // The app's icon from the theme, for taskbars and window switchers: a
  // GTK 4 window without an icon name gives X11 taskbars no icon at all.
  gtk_window_set_icon_name(GTK_WINDOW(window), getActiveIcon().c_str());

  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  // The view starts with a floating reference; sinking it makes that reference ours, so the view
  // outlives its removal from the stack until DestroyWidgets drops it.
  g_object_ref_sink(view);
  stack = gtk_stack_new();
  gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_NONE);
  label = gtk_label_new(nullptr);
  gtk_label_set_markup(GTK_LABEL(label), kLoadingMarkup);
  gtk_widget_set_halign(label, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
  // The three page names are the values GetVisiblePage returns.
  gtk_stack_add_named(GTK_STACK(stack), label, "loading");
  gtk_stack_add_named(GTK_STACK(stack), GTK_WIDGET(view), "webview");
  messageLabel = gtk_label_new(nullptr);
  gtkcompat::wrapLabel(messageLabel);
  gtk_label_set_justify(GTK_LABEL(messageLabel), GTK_JUSTIFY_CENTER);
  // Wrapping keeps lines to about 40 characters.
  gtk_label_set_max_width_chars(GTK_LABEL(messageLabel), 40);
  gtk_label_set_selectable(GTK_LABEL(messageLabel), TRUE);
  gtk_widget_set_halign(messageLabel, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(messageLabel, GTK_ALIGN_CENTER);
  gtk_stack_add_named(GTK_STACK(stack), messageLabel, "message");
  // GTK 3 makes widgets hidden, and a stack shows only visible pages; the
  // window itself stays hidden until a show mode shows it.
  for (GtkWidget* widget : {label, GTK_WIDGET(view), messageLabel, stack}) {
    gtk_widget_set_visible(widget, TRUE);
  }
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "loading");

  gtkcompat::setNoProxy(view);
}

void GtkWebkitWindow::DestroyWidgets() {
  if (view) g_object_unref(view);
  view = nullptr;
  // The stack and labels carry no reference of ours and are only forgotten; the view's reference
  // was dropped above.
  stack = nullptr;
  label = nullptr;
  messageLabel = nullptr;
  if (window) {
    GtkWidget* ending = window;
    // Cleared before destroying, so callbacks run during destruction, such as OnTitleChanged, see
    // no window.
    window = nullptr;
    gtkcompat::destroyWindow(ending);
    g_object_unref(ending);
  }
}

void GtkWebkitWindow::SetReloadDelayForTesting(int delayMs) { reloadDelayMs.store(delayMs); }

void GtkWebkitWindow::Hide() {
  IWebWindow::Hide();
  if (window) gtk_widget_set_visible(window, FALSE);
}

void GtkWebkitWindow::Close() {
  // A pop-up closes like any window; the base Close then takes it out of its
  // opener's list, and it ends once the last reference goes (at the latest
  // when this call returns).
  std::shared_ptr<IWebWindow> keep = weak_from_this().lock();
  closing = true;
  Teardown();
  IWebWindow::Close();
}

void GtkWebkitWindow::LoadUrl(const std::string& newUrl) {
  // The base call comes first, because LoadPageWhenServed loads whatever GetUrl returns.
  IWebWindow::LoadUrl(newUrl);
  LoadPageWhenServed();
}

void GtkWebkitWindow::LoadPageWhenServed() {
  // While a local message shows, loads are skipped.
  if (!view || showsLocalMessage) return;
  const std::string target = GetUrl();
  // Only our own origin depends on our server.
  loadWaiting = isUiPageUri(target) && !PageServerListens();
  if (!loadWaiting) webkit_web_view_load_uri(view, target.c_str());
}

void GtkWebkitWindow::PageServerListening() {
  // Does nothing unless a load was held back.
  if (loadWaiting) LoadPageWhenServed();
}

void GtkWebkitWindow::ShowLocalMessage(const std::string& text) {
  if (!view) return;
  showsLocalMessage = true;
  loadWaiting = false;
  loadFailed = false;
  documentIsOurs = false;
  if (reloadTimer) g_source_remove(reloadTimer);
  reloadTimer = 0;
  // Stopping may raise load-failed; OnLoadFailed then sees showsLocalMessage and neither retries
  // nor lets WebKit show an error page.
  webkit_web_view_stop_loading(view);
  gtk_label_set_text(GTK_LABEL(messageLabel), text.c_str());
  gtk_stack_set_visible_child_name(GTK_STACK(stack), "message");
  // Messages queued for the page are dropped now rather than kept forever.
  if (IsPageLoaded()) RunPageLoadTasks();
}

void GtkWebkitWindow::PostMessage(const std::string& json) {
  // Wrapped by pageDispatchScript, the JSON reaches the page as a script run in it.
  RunInOurPage(pageDispatchScript(json), "a page message");
}

void GtkWebkitWindow::RunJavaScript(const std::string& script) { RunInOurPage(script, "a script"); }

void GtkWebkitWindow::RunInOurPage(const std::string& script, const char* what) {
  // Whether the page is ours is checked when the task runs, not when it is queued, so a message
  // queued before a navigation reaches the next document only if that one counts as ours too.
  RunWhenPageLoaded([this, script, what] {
    if (!view) return;
    if (!PageIsOurs()) {
      RTC_LOG(LS_WARNING) << "not sending " << what << " to "
                          << (committedUri.empty() ? "no page" : committedUri);
      return;
    }
    gtkcompat::runScript(view, script);
  });
}

void GtkWebkitWindow::SetPageReady() {
  RunOnUiThread([this] {
    // pageReady also ends retries: OnReloadTimer loads nothing once it is set, and OnLoadFailed
    // then leaves failures to WebKit.
    pageReady = true;
    if (stack && !showsLocalMessage) gtk_stack_set_visible_child_name(GTK_STACK(stack), "webview");
  });
}

std::string GtkWebkitWindow::GetVisiblePage() const {
  const char* name = stack ? gtk_stack_get_visible_child_name(GTK_STACK(stack)) : nullptr;
  // Empty when there is no stack or no visible page.
  return name ? name : "";
}

// The heap weak_ptr becomes a source's user data and FreeWeakRef its destroy notify, so it is
// freed whenever GLib drops the source.
gpointer GtkWebkitWindow::NewWeakRef() { return new std::weak_ptr<IWebWindow>(weak_from_this()); }

void GtkWebkitWindow::FreeWeakRef(gpointer weakWindow) {
  delete static_cast<std::weak_ptr<IWebWindow>*>(weakWindow);
}

std::shared_ptr<GtkWebkitWindow> GtkWebkitWindow::LockWeakRef(gpointer weakWindow) {
  // Valid only for pointers made by NewWeakRef, whose weak_ptr comes from a GtkWebkitWindow; the
  // result is null once the window is gone.
  return std::static_pointer_cast<GtkWebkitWindow>(
      static_cast<std::weak_ptr<IWebWindow>*>(weakWindow)->lock());
}

void GtkWebkitWindow::WakeUiThread() {
  // Called under the window's lock (RunOnUiThread), which also guards the
  // set of pending sources.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // An expired weak_from_this means no shared_ptr owns the window any more, so no idle is
  // scheduled for it.
  if (weak_from_this().expired()) return;
  guint id = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, OnIdle, NewWeakRef(), FreeWeakRef);
  // The id is kept so DisconnectSharedViewSignals can remove sources that have not run yet.
  idleSources.insert(id);
}

gboolean GtkWebkitWindow::OnIdle(gpointer weakWindow) {
  std::shared_ptr<GtkWebkitWindow> self = LockWeakRef(weakWindow);
  if (!self) return G_SOURCE_REMOVE;
  {
    std::lock_guard<std::recursive_mutex> lock(self->mutex);
    // Erased before draining, because a source that returns G_SOURCE_REMOVE is gone and removing
    // its id later would make GLib warn; the drain itself runs after the lock is released.
    self->idleSources.erase(g_source_get_id(g_main_current_source()));
  }
  self->DrainUiQueue();
  return G_SOURCE_REMOVE;
}

bool GtkWebkitWindow::IsPageLoaded() {
  // True only with a view, no held-back load, WebKit not loading and no failed load waiting for
  // its retry.
  return view && !loadWaiting && !webkit_web_view_is_loading(view) && !loadFailed;
}

void GtkWebkitWindow::Focus() {
  if (view) gtk_widget_grab_focus(GTK_WIDGET(view));
}

void GtkWebkitWindow::ApplyZoom() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The saved zoom is read under the same lock that ZoomBy writes it under.
  if (view) webkit_web_view_set_zoom_level(view, state.zoom);
}

void GtkWebkitWindow::ApplyHardwareAcceleration() { ApplyHardwareAccelerationPolicy(); }

void GtkWebkitWindow::ApplyHardwareAccelerationPolicy() {
  if (!view) return;
  // A forced on or off state ignores the probe; only HWA_AUTO consults the cached findings, and
  // kLeave keeps whatever policy the view has.
  const int32_t hwa = GetDefaultHwaState();
  if (hwa == HWA_ON) RTC_LOG(LS_INFO) << "forcing hardware acceleration on";
  if (hwa == HWA_OFF) RTC_LOG(LS_INFO) << "forcing hardware acceleration off";
  const HwaProbeFindings none;
  switch (hwaPolicyFor(hwa, hwa == HWA_AUTO ? cachedHwaFindings() : none)) {
    case HwaPolicy::kAlways:
      gtkcompat::setHardwareAcceleration(view, true);
      break;
    case HwaPolicy::kNever:
      gtkcompat::setHardwareAcceleration(view, false);
      break;
    case HwaPolicy::kLeave:
      break;
  }
}

void GtkWebkitWindow::InstallPageBridge(WebKitUserContentManager* manager) {
  const std::string pattern = uiPageUriPattern();
  // WebKit reads a null-terminated list of URI patterns, and |pattern| stays alive as a local
  // through both script constructions.
  const char* const allowList[] = {pattern.c_str(), nullptr};
  WebKitUserScript* pageScript = webkit_user_script_new(
      bridgePageScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  // Both scripts reach only the top frames of UI pages: one runs in the page's own world, the
  // other in kBridgeWorld.
  WebKitUserScript* worldScript = webkit_user_script_new_for_world(
      bridgeWorldScript().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allowList, nullptr);
  webkit_user_content_manager_add_script(manager, pageScript);
  webkit_user_content_manager_add_script(manager, worldScript);
  // The manager keeps its own references to the scripts, so ours are dropped at once.
  webkit_user_script_unref(pageScript);
  webkit_user_script_unref(worldScript);
  // The handler is registered in kBridgeWorld only, so scripts in the page's own world cannot post
  // to it directly.
  gtkcompat::registerScriptHandlerInWorld(manager, "braidnet", kBridgeWorld);
}

void GtkWebkitWindow::DispatchFromPage(const std::string& text) {
  // Messages from a page that is not ours, or sent while none is committed, are logged and
  // dropped; navigating marks those that arrive during a navigation.
  if (!view || !PageIsOurs()) {
    RTC_LOG(LS_WARNING) << "ignoring a page message from "
                        << (committedUri.empty() ? "no page" : committedUri)
                        << (navigating ? " (navigating away)" : "");
    return;
  }
  DispatchMessage(text);
}

void GtkWebkitWindow::DispatchScriptValue(JSCValue* value, const char* errorPrefix) {
  // Non-string results are logged and not dispatched.
  if (!jsc_value_is_string(value)) {
    RTC_LOG(LS_ERROR) << errorPrefix << "unexpected return value";
    return;
  }
  gchar* text = jsc_value_to_string(value);
  // An exception pending on the value's context wins over the text; either way, the text is freed
  // below, and a null text dispatches as empty.
  JSCException* exception = jsc_context_get_exception(jsc_value_get_context(value));
  if (exception) {
    RTC_LOG(LS_ERROR) << errorPrefix << jsc_exception_get_message(exception);
  } else {
    DispatchFromPage(text ? text : "");
  }
  g_free(text);
}

void GtkWebkitWindow::ZoomBy(double step, bool store) {
  if (!view) return;
  const double level = webkit_web_view_get_zoom_level(view);
  // Checked against the current level, so the level can end one step past a bound: from 1.0, three
  // steps out give about 0.7, because a step from 0.8 is still allowed; five steps in give about
  // 1.5.
  const bool allowed = step > 0 ? level < kZoomInBelow : level > kZoomOutAbove;
  if (!allowed) return;
  webkit_web_view_set_zoom_level(view, level + step);
  // Only when |store| is set does the level go into state.zoom, which ApplyZoom reapplies;
  // HandleKey passes false and HandleScroll passes true.
  if (store) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    state.zoom = level + step;
  }
}

bool GtkWebkitWindow::HandleKey(guint keyval, GdkModifierType modifiers) {
  const bool control = (modifiers & GDK_CONTROL_MASK) != 0;
  // Returns true when the key is consumed; the zoom keys are consumed only with Control held and a
  // view present.
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
      if (!control || !view) return false;
      RTC_LOG(LS_INFO) << "have zoom in";
      ZoomBy(kZoomStep, false);
      return true;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
      if (!control || !view) return false;
      RTC_LOG(LS_INFO) << "have zoom out";
      ZoomBy(-kZoomStep, false);
      return true;
    case GDK_KEY_0:
      if (!control || !view) return false;
      RTC_LOG(LS_INFO) << "have zoom default";
      // The reset bypasses ZoomBy and leaves state.zoom as it was.
      webkit_web_view_set_zoom_level(view, kZoomReset);
      return true;
    case GDK_KEY_F11:
      RTC_LOG(LS_INFO) << "have f11";
      // F11 needs no modifier and no view.
      ToggleKiosk();
      return true;
    case GDK_KEY_F12:
      if (!view) return false;
      {
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
        webkit_web_inspector_show(inspector);
        // The inspector opens in its own window rather than inside this one.
        webkit_web_inspector_detach(inspector);
      }
      return true;
    default:
      return false;
  }
}

bool GtkWebkitWindow::HandleScroll(double deltaY, GdkModifierType modifiers) {
  // The scroll is not consumed unless Control is held, a view exists and the delta is nonzero; a
  // negative delta, scrolling up, zooms in.
  if (!(modifiers & GDK_CONTROL_MASK) || !view || deltaY == 0) return false;
  if (deltaY < 0) {
    RTC_LOG(LS_INFO) << "have zoom in";
    ZoomBy(kZoomStep, true);
  } else {
    RTC_LOG(LS_INFO) << "have zoom out";
    ZoomBy(-kZoomStep, true);
  }
  return true;
}

void GtkWebkitWindow::ConnectSharedViewSignals() {
  // Each handler gets the raw pointer rather than a weak reference, so DisconnectSharedViewSignals
  // must run before the window is freed.
  loadChangedId = g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  loadFailedId = g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
  webProcessTerminatedId =
      g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), this);
  createId = g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  titleId = g_signal_connect(view, "notify::title", G_CALLBACK(OnTitleChanged), this);
}

void GtkWebkitWindow::DisconnectSharedViewSignals() {
  for (gulong* id : {&loadChangedId, &loadFailedId, &webProcessTerminatedId, &createId, &titleId}) {
    // Ids are cleared even without a view, so a second call does nothing.
    if (*id && view) g_signal_handler_disconnect(view, *id);
    *id = 0;
  }
  if (reloadTimer) g_source_remove(reloadTimer);
  reloadTimer = 0;
  // The lock guards idleSources, which WakeUiThread fills under the same lock; removing each
  // source also frees its weak reference through FreeWeakRef.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (guint id : idleSources) g_source_remove(id);
  idleSources.clear();
}

void GtkWebkitWindow::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  const char* uri = webkit_web_view_get_uri(view);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      // From here the old document may still run, but the view already
      // names the new address: nothing it sends is taken any more.
      window->loadFailed = false;
      window->navigating = true;
      // A new load keeps errorPageUri only when it is for that same URI, which is how WebKit's
      // error page for a failed load arrives; any other load clears it.
      if (!uri || window->errorPageUri != uri) window->errorPageUri.clear();
      break;
    case WEBKIT_LOAD_COMMITTED:
      window->committedUri = uri ? uri : "";
      // Our origin is our page only while our own server holds its port.
      window->documentIsOurs = uri && isUiPageUri(uri) && window->PageServerListens() &&
                               !window->showsLocalMessage &&
                               window->errorPageUri != window->committedUri;
      window->errorPageUri.clear();
      window->navigating = false;
      break;
    case WEBKIT_LOAD_FINISHED:
      // A load that failed before committing leaves the old document.
      window->navigating = false;
      break;
    default:
      break;
  }
  // After a failed load that is being retried the page is not there: the
  // queued messages wait for the retry.
  if (event == WEBKIT_LOAD_FINISHED && !window->loadFailed) window->RunPageLoadTasks();
}

gboolean GtkWebkitWindow::OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event,
                                       const gchar* failingUri, GError* error, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  // The load stopped for the local message: nothing to show or retry.
  if (window->showsLocalMessage) return TRUE;
  // WebKit handles these failures itself: no URI, a page already ready, or an address other than
  // the window's own; returning FALSE lets WebKit show its error page.
  if (!failingUri || window->pageReady || window->GetUrl() != failingUri) {
    // WebKit shows its error page under the failing URI, except for a load
    // cancelled or turned into something else (a download).
    const bool errorPage =
        failingUri && !g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
        !g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    window->errorPageUri = errorPage ? failingUri : "";
    return FALSE;
  }
  RTC_LOG(LS_WARNING) << "UI page load failed (" << (error ? error->message : "unknown error")
                      << "), retry " << window->reloadCount;
  // Only one retry timer runs at a time, and a reloadCount from 0 to 39 allows another, so there
  // are at most 40 retries; loadFailed holds queued tasks back until the retry, and once retries
  // are spent it stays false, because STARTED cleared it.
  if (window->reloadTimer == 0 && window->reloadCount <= kMaxReloads - 1) {
    ++window->reloadCount;
    window->loadFailed = true;
    window->reloadTimer = g_timeout_add_full(G_PRIORITY_DEFAULT, reloadDelayMs.load(),
                                             OnReloadTimer, window->NewWeakRef(), FreeWeakRef);
  }
  // TRUE keeps WebKit's error page away while the UI page is retried.
  return TRUE;
}

gboolean GtkWebkitWindow::OnReloadTimer(gpointer weakWindow) {
  std::shared_ptr<GtkWebkitWindow> self = LockWeakRef(weakWindow);
  if (!self) return G_SOURCE_REMOVE;
  // Cleared first, since the source ends by returning G_SOURCE_REMOVE.
  self->reloadTimer = 0;
  // A page that became ready meanwhile is not reloaded, and the retry may again wait for the
  // server.
  if (!self->pageReady) self->LoadPageWhenServed();
  return G_SOURCE_REMOVE;
}

void GtkWebkitWindow::OnWebProcessTerminated(WebKitWebView* view,
                                             WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  const char* what = "TERMINATED";
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) what = "CRASHED";
  if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT) what = "EXCEEDED_MEMORY_LIMIT";
  RTC_LOG(LS_ERROR) << "WebKit web process terminated: " << what;
  // documentIsOurs stays false until the next commit sets it again.
  static_cast<GtkWebkitWindow*>(self)->documentIsOurs = false;
}

GtkWidget* GtkWebkitWindow::OnCreate(WebKitWebView* view, WebKitNavigationAction* action,
                                     gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The page gets no view back: WebKit aborts on an unrelated one, and a
  // related one would send the new page's commands to this window's
  // handler. The address opens in a window of our own instead.
  std::shared_ptr<IWebWindow> child = createWebWindow(-1, -1);
  // The child shares this window's page server and is made this window's child before it loads.
  child->SetPageServer(window->pageServer);
  window->AddChild(child);
  // A request with no URI opens about:blank.
  child->LoadUrl(uri ? uri : "about:blank");
  child->Show(WINDOW_SHOW_BY_SETTINGS);
  return nullptr;
}

void GtkWebkitWindow::OnTitleChanged(GObject* object, GParamSpec* property, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (!window->window || !window->view) return;
  // A page without a title (or one between two documents) keeps the
  // window's own.
  const char* title = webkit_web_view_get_title(window->view);
  // An empty title counts as none, so the default title stays.
  gtk_window_set_title(GTK_WINDOW(window->window),
                       title && *title ? title : kDefaultWindowTitle);
}
