#ifndef DESKTOPUI_WEBVIEW_IWEBWINDOW_H_
#define DESKTOPUI_WEBVIEW_IWEBWINDOW_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktopui/uisettings.h"

class BasicMessageHandler;
class IWebWindow;

// How Show() presents a window. The command line and the activation use the
// same numbers.
enum WindowShowMode : int32_t {
  WINDOW_SHOW_NONE = 0,
  WINDOW_SHOW_BY_SETTINGS = 1,
  WINDOW_SHOW_WINDOWED = 2,
  WINDOW_SHOW_MAXIMIZED = 3,
  WINDOW_SHOW_KIOSK = 4,
};

// Hardware acceleration of the web views, stored as "ui_hwa".
enum HwaState : int32_t {
  HWA_AUTO = 0,  // decided by a probe of the machine
  HWA_ON = 1,
  HWA_OFF = 2,
};

// The owner's callbacks; each gets the window and may be empty.
struct WindowCallbacks {
  std::function<void(IWebWindow*)> onShow;
  std::function<void(IWebWindow*)> onHide;
  std::function<void(IWebWindow*)> onClose;
};

// A top-level window showing one web page. It keeps its show mode and zoom,
// remembers them per page URL, hands the page's texts to its page-message
// handler and lets any thread queue work for the thread that owns it.
//
// Show, Hide, Close, the mode operations and everything touching the toolkit
// run on the UI thread (the thread that made the window). Other threads use
// PostMessage, RunOnUiThread and RunWhenPageLoaded only.
class IWebWindow : public std::enable_shared_from_this<IWebWindow> {
 public:
  using Task = std::function<void()>;

  IWebWindow();
  virtual ~IWebWindow();
  IWebWindow(const IWebWindow&) = delete;
  IWebWindow& operator=(const IWebWindow&) = delete;

  virtual void Show(int32_t mode);
  virtual void Hide();
  virtual void Close();
  virtual void SetMinimumSize(int width, int height) = 0;
  virtual void LoadUrl(const std::string& url);
  virtual void RunMainLoop() = 0;
  // Hands a page message text to the page; callable from any thread.
  virtual void PostMessage(const std::string& json) = 0;
  virtual void SetHideOnClose() = 0;
  virtual void SetDeveloperExtras(bool enable) = 0;
  virtual void SetBackgroundColor(const std::string& color) {}
  virtual std::shared_ptr<IWebWindow> GetParent();
  virtual void SetPageReady() {}
  virtual void SetTheme(int theme) {}
  // Dialogs; a time-out of 0 or less means none.
  virtual void ShowAlert(const std::string& message, int timeoutMs, const std::string& title,
                         const std::string& groupId) {}
  virtual void ShowConfirm(const std::string& message, int timeoutMs, const std::string& title,
                           const std::string& groupId, const std::string& yesText,
                           const std::string& noText, const std::string& maybeText, bool isUrgent) {
  }
  virtual void CloseDialogForGroup(const std::string& groupId) {}
  // Makes the UI thread call DrainUiQueue() soon, from its main loop.
  virtual void WakeUiThread() = 0;
  virtual bool IsPageLoaded() = 0;
  virtual void ToggleKiosk();
  virtual void ApplyMode();
  virtual void ShowMaximized() = 0;
  virtual void ShowKiosk() = 0;
  virtual void ShowWindowed() = 0;
  virtual void Focus() = 0;
  virtual void ApplyZoom() = 0;
  virtual void ApplyHardwareAcceleration() = 0;
  // The page's server has begun to listen (SetPageServer): a load of the
  // page that waited for it goes ahead. On the UI thread.
  virtual void PageServerListening() {}
  // Shows |text| in place of the page: plain text of the window's own, with
  // no web content and no page bridge. The page is not loaded again. On the
  // UI thread.
  virtual void ShowLocalMessage(const std::string& text) {}

  void SetMessageHandler(std::shared_ptr<BasicMessageHandler> handler);
  void SetCallbacks(std::shared_ptr<WindowCallbacks> windowCallbacks);
  // Hands a text from the page to the page-message handler, if any.
  void DispatchMessage(const std::string& text);
  // Makes this window the child's parent; a closed child leaves the list.
  void AddChild(std::shared_ptr<IWebWindow> child);
  void RemoveChild(IWebWindow* child);

  // For a page served by our own loopback server on a fixed port: while that
  // port is not held by our server, whatever answers there is someone
  // else's. |listening| tells, on the UI thread, whether our server listens
  // now; while it does not, the window does not navigate to its URL on our
  // page's origin (LoadUrl only records it, and the reloads after a failed
  // load wait), and no document it shows gets the page bridge. Set it before
  // LoadUrl; windows the page opens inherit it. Without one the window loads
  // at once.
  void SetPageServer(std::function<bool()> listening);
  bool PageServerListens() const;

  // On the UI thread the task runs at once; from any other thread it is
  // queued and runs at the next wake-up, after the tasks queued before it.
  void RunOnUiThread(Task task);
  void DrainUiQueue();
  // Runs the task on the UI thread once the page has loaded, in order.
  void RunWhenPageLoaded(Task task);
  void RunPageLoadTasks();

  // The process-wide hardware-acceleration choice. Setting another value
  // logs it, stores it as "ui_hwa" when |save| is set, and applies it to
  // every live window.
  static void SetDefaultHwaState(int32_t state, bool save);
  static int32_t GetDefaultHwaState();

  // Puts a new window on the process-wide window list (createWebWindow).
  static void AddToWindowList(const std::shared_ptr<IWebWindow>& window);
  // The live windows, in creation order.
  static std::vector<std::shared_ptr<IWebWindow>> GetLiveWindows();

  WindowSettings GetState();
  std::string GetUrl();

 protected:
  std::weak_ptr<IWebWindow> parent;
  WindowSettings state;
  std::deque<Task> pageLoadTasks;
  std::deque<Task> uiTasks;
  // Guards state, both task lists and the mode operations; held while a
  // queued task runs, so it is recursive.
  std::recursive_mutex mutex;
  std::thread::id uiThread;
  std::shared_ptr<BasicMessageHandler> messageHandler;
  std::shared_ptr<WindowCallbacks> callbacks;
  std::vector<std::shared_ptr<IWebWindow>> children;
  std::string url;
  // See SetPageServer; UI thread only.
  std::function<bool()> pageServer;
};

// Makes a web window of this build's toolkit with its basic page-message
// handler and puts it on the window list. A width or height below 0 selects
// 1280 x 720.
std::shared_ptr<IWebWindow> createWebWindow(int width, int height);

#endif  // DESKTOPUI_WEBVIEW_IWEBWINDOW_H_
