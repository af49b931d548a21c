#include "desktopui/webview/iwebwindow.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "desktopui/basicmessagehandler.h"
#include "rtc_base/logging.h"

namespace {

const char kOnShowMessage[] = "{\"type\":\"onShow\"}";
const char kOnHideMessage[] = "{\"type\":\"onHide\"}";

struct WindowListEntry {
  IWebWindow* window;
  std::weak_ptr<IWebWindow> ref;
};

// Process-wide; never destroyed, so windows released during exit still find
// them.
std::mutex& WindowListMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

std::vector<WindowListEntry>& WindowList() {
  static std::vector<WindowListEntry>* list = new std::vector<WindowListEntry>();
  return *list;
}

std::atomic<int32_t> defaultHwaState{HWA_AUTO};

// Runs the tasks in order until the queue is empty, tasks added meanwhile
// included. Each task leaves the queue before it runs, so a task that runs
// the queue again never runs twice.
void runTasks(std::deque<IWebWindow::Task>& tasks) {
  while (!tasks.empty()) {
    IWebWindow::Task task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
}

}  // namespace

IWebWindow::IWebWindow() : uiThread(std::this_thread::get_id()) {}

IWebWindow::~IWebWindow() {
  setWindowSettings(url, state);
  std::lock_guard<std::mutex> lock(WindowListMutex());
  auto& list = WindowList();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [this](const WindowListEntry& entry) {
                              return entry.window == this || entry.ref.expired();
                            }),
             list.end());
}

void IWebWindow::Show(int32_t mode) {
  if (mode == WINDOW_SHOW_NONE) return;
  std::lock_guard<std::recursive_mutex> lock(mutex);
  switch (mode) {
    case WINDOW_SHOW_BY_SETTINGS:
      RTC_LOG(LS_INFO) << "showing according to settings";
      break;
    case WINDOW_SHOW_WINDOWED:
      RTC_LOG(LS_INFO) << "showing as windowed";
      state.maximized = false;
      state.kiosk = false;
      break;
    case WINDOW_SHOW_MAXIMIZED:
      RTC_LOG(LS_INFO) << "showing as maximized";
      state.maximized = true;
      state.kiosk = false;
      break;
    case WINDOW_SHOW_KIOSK:
      // The maximized flag stays, so leaving kiosk returns to it.
      RTC_LOG(LS_INFO) << "showing as kiosk";
      state.kiosk = true;
      break;
    default:
      break;
  }
  ApplyMode();
  Focus();
  ApplyZoom();
  if (callbacks && callbacks->onShow) callbacks->onShow(this);
  PostMessage(kOnShowMessage);
}

void IWebWindow::Hide() {
  if (callbacks && callbacks->onHide) callbacks->onHide(this);
  PostMessage(kOnHideMessage);
}

void IWebWindow::Close() {
  Hide();
  if (callbacks && callbacks->onClose) callbacks->onClose(this);
  // A child's Close may change the list through RemoveChild: walk a copy.
  std::vector<std::shared_ptr<IWebWindow>> kids = children;
  for (const auto& child : kids) child->Close();
  if (std::shared_ptr<IWebWindow> owner = parent.lock()) owner->RemoveChild(this);
}

void IWebWindow::LoadUrl(const std::string& newUrl) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  url = newUrl;
  getWindowSettings(url, state);
}

std::shared_ptr<IWebWindow> IWebWindow::GetParent() { return parent.lock(); }

void IWebWindow::ToggleKiosk() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  state.kiosk = !state.kiosk;
  ApplyMode();
}

void IWebWindow::ApplyMode() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (state.kiosk) {
    ShowKiosk();
  } else if (state.maximized) {
    ShowMaximized();
  } else {
    ShowWindowed();
  }
}

void IWebWindow::SetMessageHandler(std::shared_ptr<BasicMessageHandler> handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  messageHandler = std::move(handler);
}

void IWebWindow::SetCallbacks(std::shared_ptr<WindowCallbacks> windowCallbacks) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  callbacks = std::move(windowCallbacks);
}

void IWebWindow::DispatchMessage(const std::string& text) {
  std::shared_ptr<BasicMessageHandler> handler;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    handler = messageHandler;
  }
  // The handler runs without the window's lock: a command may wait on
  // another thread that is posting to this window.
  if (handler) handler->HandleMessage(text);
}

void IWebWindow::AddChild(std::shared_ptr<IWebWindow> child) {
  // The child's Close takes it out of this list again, which releases it.
  child->parent = weak_from_this();
  children.push_back(std::move(child));
}

void IWebWindow::RemoveChild(IWebWindow* child) {
  children.erase(std::remove_if(children.begin(), children.end(),
                                [child](const std::shared_ptr<IWebWindow>& entry) {
                                  return entry.get() == child;
                                }),
                 children.end());
}

void IWebWindow::SetPageServer(std::function<bool()> listening) {
  pageServer = std::move(listening);
}

bool IWebWindow::PageServerListens() const { return !pageServer || pageServer(); }

void IWebWindow::RunOnUiThread(Task task) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  if (std::this_thread::get_id() == uiThread) {
    task();
    return;
  }
  uiTasks.push_back(std::move(task));
  WakeUiThread();
}

void IWebWindow::DrainUiQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  runTasks(uiTasks);
}

void IWebWindow::RunWhenPageLoaded(Task task) {
  // The wrapper waits in this window's own queue, so |this| outlives it.
  RunOnUiThread([this, task = std::move(task)]() mutable {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (IsPageLoaded()) {
      task();
    } else {
      pageLoadTasks.push_back(std::move(task));
    }
  });
}

void IWebWindow::RunPageLoadTasks() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  runTasks(pageLoadTasks);
}

void IWebWindow::SetDefaultHwaState(int32_t newState, bool save) {
  if (defaultHwaState.load() == newState) return;
  RTC_LOG(LS_INFO) << (save ? "Setting" : "Loading") << " default HWA state to " << newState;
  defaultHwaState.store(newState);
  if (save) setUiHwa(Json::Value(newState));
  // Applied outside the list's lock: a window whose last reference goes
  // while we hold it removes itself from the list.
  std::vector<std::shared_ptr<IWebWindow>> live = GetLiveWindows();
  for (const auto& window : live) window->ApplyHardwareAcceleration();
}

int32_t IWebWindow::GetDefaultHwaState() { return defaultHwaState.load(); }

void IWebWindow::AddToWindowList(const std::shared_ptr<IWebWindow>& window) {
  std::lock_guard<std::mutex> lock(WindowListMutex());
  WindowList().push_back({window.get(), window});
}

std::vector<std::shared_ptr<IWebWindow>> IWebWindow::GetLiveWindows() {
  std::vector<std::shared_ptr<IWebWindow>> live;
  std::lock_guard<std::mutex> lock(WindowListMutex());
  for (const WindowListEntry& entry : WindowList()) {
    if (std::shared_ptr<IWebWindow> window = entry.ref.lock()) live.push_back(std::move(window));
  }
  return live;
}

WindowSettings IWebWindow::GetState() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return state;
}

std::string IWebWindow::GetUrl() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return url;
}
