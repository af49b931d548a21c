#ifndef DESKTOPUI_WEBVIEW_GTKWEBKITWINDOW_H_
#define DESKTOPUI_WEBVIEW_GTKWEBKITWINDOW_H_

#include <memory>
#include <set>
#include <string>

#include "desktopui/webview/gtkcompat.h"
#include "desktopui/webview/iwebwindow.h"

// The title of the window until the page gives one, and of a dialog the page
// gives none.
inline constexpr char kDefaultWindowTitle[] = "Braidnet";

// One dialog the page asked for.
struct MessageDialogRequest {
  std::string message;
  int timeoutMs = 0;    // 0 or less: none
  std::string title;    // empty: "Braidnet"
  std::string groupId;  // empty: the answer is not sent to the page
  std::string button1Text;
  std::string button2Text;
  std::string button3Text;
  bool urgent = false;
};

// The web window on GTK and WebKit: a window holding a web view behind a
// start-up label, with show modes, zoom keys, the inspector, reloads of a
// page that failed to load, the page bridge and message dialogs.
//
// gtkwebkitwindow.cc and gtkmessagedialog.cc hold what every toolkit build
// shares; gtkwebkitwindow_gtk4.cc (or _gtk3.cc) holds the construction, the
// toolkit's signal handlers, the show modes and the teardown. Everything
// runs on the GTK main thread; other threads use the task queues.
class GtkWebkitWindow : public IWebWindow {
 public:
  // Use createWebWindow(); a width or height below 0 becomes 1280 or 720.
  GtkWebkitWindow(int width, int height);
  ~GtkWebkitWindow() override;

  void Hide() override;
  void Close() override;
  void SetMinimumSize(int width, int height) override;
  void LoadUrl(const std::string& url) override;
  void RunMainLoop() override;
  void PostMessage(const std::string& json) override;
  void SetHideOnClose() override;
  void SetDeveloperExtras(bool enable) override;
  void SetPageReady() override;
  void ShowAlert(const std::string& message, int timeoutMs, const std::string& title,
                 const std::string& groupId) override;
  void ShowConfirm(const std::string& message, int timeoutMs, const std::string& title,
                   const std::string& groupId, const std::string& yesText,
                   const std::string& noText, const std::string& maybeText, bool isUrgent) override;
  void CloseDialogForGroup(const std::string& groupId) override;
  void WakeUiThread() override;
  bool IsPageLoaded() override;
  void ApplyMode() override;
  void ShowMaximized() override;
  void ShowKiosk() override;
  void ShowWindowed() override;
  void Focus() override;
  void ApplyZoom() override;
  void ApplyHardwareAcceleration() override;
  void PageServerListening() override;
  void ShowLocalMessage(const std::string& text) override;
  // Runs a script in the page once it has loaded, only while the page is
  // our own (as page messages).
  virtual void RunJavaScript(const std::string& script);

  // The key table (zoom, F11 kiosk, F12 inspector); true when taken.
  bool HandleKey(guint keyval, GdkModifierType modifiers);
  // Control with the wheel: a negative step zooms in, a positive one out.
  bool HandleScroll(double deltaY, GdkModifierType modifiers);

  // For tests.
  GtkWindow* GetGtkWindow() const { return window ? GTK_WINDOW(window) : nullptr; }
  WebKitWebView* GetWebView() const { return view; }
  std::string GetVisiblePage() const;
  GtkWidget* GetDialog() const { return dialog; }
  static void SetReloadDelayForTesting(int delayMs);

 protected:
  // Signal handler ids and controllers of one toolkit build.
  struct ToolkitState;

  // The window, the web view and the stack with its "loading", "webview"
  // and "message" pages, the loading page visible; the view uses no proxy.
  void CreateWidgets(int width, int height);
  // Destroys the window with everything in it (end of Teardown).
  void DestroyWidgets();
  void Teardown();
  void ApplyHardwareAccelerationPolicy();
  // Connects the page bridge's script handler and scripts (see
  // pageorigin.h) to the view's content manager.
  static void InstallPageBridge(WebKitUserContentManager* manager);
  // True while the view's committed document is our own page and no
  // navigation away from it has started: only then does the bridge take
  // commands from the page or deliver messages to it.
  bool PageIsOurs() const { return documentIsOurs && !navigating; }
  // Runs |script| once the page has loaded, if PageIsOurs() then; otherwise
  // logs that |what| was not sent.
  void RunInOurPage(const std::string& script, const char* what);
  // Hands a text from the page to the handler while PageIsOurs(); anything
  // else is logged and dropped.
  void DispatchFromPage(const std::string& text);
  // A script message's value: a text goes to DispatchFromPage; anything
  // else, or a text whose conversion raised an exception, is logged with
  // |errorPrefix| and dropped.
  void DispatchScriptValue(JSCValue* value, const char* errorPrefix);
  void ZoomBy(double step, bool store);
  // Navigates to the window's URL now or, when it is on our page's origin,
  // once our page's server listens.
  void LoadPageWhenServed();

  // Page loading (shared handlers).
  void ConnectSharedViewSignals();
  void DisconnectSharedViewSignals();
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent event, const gchar* failingUri,
                               GError* error, gpointer self);
  static gboolean OnReloadTimer(gpointer weakWindow);
  static void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void OnTitleChanged(GObject* view, GParamSpec* property, gpointer self);
  static gboolean OnIdle(gpointer weakWindow);

  // Dialogs.
  void QueueMessageDialog(const MessageDialogRequest& request);
  void ShowMessageDialog(const MessageDialogRequest& request);
  // Ends an open dialog without an answer (teardown).
  void EndDialog();
  static void OnDialogResponse(GtkDialog* dialog, int response, gpointer self);
  static gboolean OnDialogTimeout(gpointer weakWindow);

  // A weak reference to this window for idle and timer callbacks, freed with
  // their source.
  gpointer NewWeakRef();
  static void FreeWeakRef(gpointer weakWindow);
  static std::shared_ptr<GtkWebkitWindow> LockWeakRef(gpointer weakWindow);

  std::unique_ptr<ToolkitState> toolkit;
  GtkWidget* window = nullptr;  // null after Teardown
  GtkWidget* stack = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* messageLabel = nullptr;  // the "message" page
  WebKitWebView* view = nullptr;  // null after Teardown
  bool closing = false;
  bool minimized = false;
  bool pageReady = false;
  guint reloadTimer = 0;
  int reloadCount = 0;
  // A failed load of our own page is being retried: the page-load queue
  // waits for the retry instead of running into an empty page.
  bool loadFailed = false;
  // A load of the page waits until its server listens (SetPageServer).
  bool loadWaiting = false;
  // ShowLocalMessage has replaced the page for good.
  bool showsLocalMessage = false;
  // The document the view last committed (its URI, and whether it is our
  // own page), and whether a navigation has started since.
  std::string committedUri;
  bool documentIsOurs = false;
  bool navigating = false;
  // A failed load whose error page WebKit is about to show under the
  // failing URI: that document is not our page, whatever its URI.
  std::string errorPageUri;
  gulong loadChangedId = 0;
  gulong loadFailedId = 0;
  gulong webProcessTerminatedId = 0;
  gulong createId = 0;
  gulong titleId = 0;
  std::set<guint> idleSources;

  GtkWidget* dialog = nullptr;
  GtkCssProvider* dialogCss = nullptr;
  std::string dialogGroupId;
  guint dialogTimer = 0;
  gulong dialogResponseId = 0;
};

// Makes a GtkWebkitWindow under shared ownership.
std::shared_ptr<GtkWebkitWindow> CreateGtkWebkitWindow(int width, int height);

#endif  // DESKTOPUI_WEBVIEW_GTKWEBKITWINDOW_H_
