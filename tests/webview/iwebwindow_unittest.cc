/*
 * Tests the toolkit-free logic of IWebWindow through FakeWindow, whose overrides only record
 * calls, count wakes and HWA applications, and report a page-loaded flag the test sets. makeWindow
 * adds each window to the global window list. The tests then drive the base class's public
 * methods: show modes, hide and close, the UI-thread and page-load queues, message dispatch,
 * per-URL state, and the HWA default. Expected sequences are compared as vectors of the recorded
 * strings.
 */
#include "desktopui/webview/iwebwindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/safejson.h"
#include "desktopui/basicmessagehandler.h"
#include "desktopui/uisettings.h"
#include "tests/testing/logcollector.h"

namespace {

// A window without a toolkit: records what the base asks of it.
class FakeWindow : public IWebWindow {
 public:
  void SetMinimumSize(int width, int height) override {}
  void RunMainLoop() override {}
  // Posted messages are recorded with a "post " prefix, which is the form kOnShow and kOnHide
  // match.
  void PostMessage(const std::string& json) override { calls.push_back("post " + json); }
  void SetHideOnClose() override {}
  void SetDeveloperExtras(bool enable) override {}
  // Counts requests to wake the UI thread; each task queued from another thread is expected to
  // cause one.
  void WakeUiThread() override { ++wakes; }
  bool IsPageLoaded() override { return pageLoaded; }
  void ShowMaximized() override { calls.push_back("maximized"); }
  void ShowKiosk() override { calls.push_back("kiosk"); }
  void ShowWindowed() override { calls.push_back("windowed"); }
  void Focus() override { calls.push_back("focus"); }
  void ApplyZoom() override { calls.push_back("zoom"); }
  void ApplyHardwareAcceleration() override {
    ++hwaApplied;
    // The hook lets a test run code from inside SetDefaultHwaState while it applies the state to
    // windows.
    if (onApplyHwa) onApplyHwa();
  }

  // Writes the base's state flags directly, so Show's settings mode has something to read.
  void SetFlags(bool maximized, bool kiosk) {
    state.maximized = maximized;
    state.kiosk = kiosk;
  }
  void SetZoom(double zoom) { state.zoom = zoom; }
  // uiTasks is the base class's queue, read here to see what is left after draining.
  size_t PendingUiTasks() { return uiTasks.size(); }

  std::vector<std::string> calls;
  int wakes = 0;
  int hwaApplied = 0;
  bool pageLoaded = false;
  std::function<void()> onApplyHwa;
};

std::shared_ptr<FakeWindow> makeWindow() {
  auto window = std::make_shared<FakeWindow>();
  // Registers the window so GetLiveWindows and the HWA default tests see it.
  IWebWindow::AddToWindowList(window);
  return window;
}

const char kOnShow[] = "post {\"type\":\"onShow\"}";
const char kOnHide[] = "post {\"type\":\"onHide\"}";

TEST(IWebWindowTest, ShowModeTable) {
  struct Case {
    bool maximized, kiosk;
    int32_t mode;
    bool wantMaximized, wantKiosk;
    const char* shown;
    const char* logLine;
  };
  // BY_SETTINGS keeps the stored flags. WINDOWED clears both. MAXIMIZED sets maximized and clears
  // kiosk. KIOSK sets kiosk and leaves maximized as it was.
  const Case cases[] = {
      {false, false, WINDOW_SHOW_BY_SETTINGS, false, false, "windowed",
       "showing according to settings"},
      {true, false, WINDOW_SHOW_BY_SETTINGS, true, false, "maximized",
       "showing according to settings"},
      {false, true, WINDOW_SHOW_BY_SETTINGS, false, true, "kiosk", "showing according to settings"},
      {true, true, WINDOW_SHOW_WINDOWED, false, false, "windowed", "showing as windowed"},
      {false, true, WINDOW_SHOW_MAXIMIZED, true, false, "maximized", "showing as maximized"},
      {true, false, WINDOW_SHOW_KIOSK, true, true, "kiosk", "showing as kiosk"},
      {false, false, WINDOW_SHOW_KIOSK, false, true, "kiosk", "showing as kiosk"},
      // An unknown mode keeps the flags and logs nothing.
      {true, false, 9, true, false, "maximized", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    testing_util::LogCollector log;
    auto window = makeWindow();
    window->SetFlags(c.maximized, c.kiosk);
    int shown = 0;
    auto callbacks = std::make_shared<WindowCallbacks>();
    callbacks->onShow = [&](IWebWindow* w) {
      EXPECT_EQ(w, window.get());
      window->calls.push_back("onShow callback");
      ++shown;
    };
    window->SetCallbacks(callbacks);
    window->Show(c.mode);
    EXPECT_EQ(window->GetState().maximized, c.wantMaximized);
    EXPECT_EQ(window->GetState().kiosk, c.wantKiosk);
    // Every mode, the unknown one included, then focuses, applies the zoom, calls onShow and posts
    // onShow, in that order.
    const std::vector<std::string> expected = {c.shown, "focus", "zoom", "onShow callback",
                                               kOnShow};
    EXPECT_EQ(window->calls, expected);
    EXPECT_EQ(shown, 1);
    if (c.logLine) {
      EXPECT_EQ(log.Count(c.logLine), 1);
    }
    // "showing " matches every such log line: exactly one for a known mode, none for 9.
    EXPECT_EQ(log.Count("showing "), c.logLine ? 1 : 0);
  }
}

TEST(IWebWindowTest, ModeZeroDoesNothing) {
  auto window = makeWindow();
  auto callbacks = std::make_shared<WindowCallbacks>();
  int shown = 0;
  callbacks->onShow = [&](IWebWindow*) { ++shown; };
  window->SetCallbacks(callbacks);
  // WINDOW_SHOW_NONE doesn't show, focus or notify.
  window->Show(WINDOW_SHOW_NONE);
  EXPECT_TRUE(window->calls.empty());
  EXPECT_EQ(shown, 0);
}

TEST(IWebWindowTest, LeavingKioskReturnsToTheModeBefore) {
  auto window = makeWindow();
  window->Show(WINDOW_SHOW_MAXIMIZED);
  window->Show(WINDOW_SHOW_KIOSK);
  window->calls.clear();
  // Leaving kiosk restores the mode it was entered from, here maximized, and records nothing else.
  window->ToggleKiosk();
  EXPECT_EQ(window->calls, std::vector<std::string>{"maximized"});
  window->Show(WINDOW_SHOW_WINDOWED);
  window->Show(WINDOW_SHOW_KIOSK);
  window->calls.clear();
  window->ToggleKiosk();
  EXPECT_EQ(window->calls, std::vector<std::string>{"windowed"});
  // A third toggle, made from windowed, enters kiosk again.
  window->ToggleKiosk();
  EXPECT_TRUE(window->GetState().kiosk);
}

TEST(IWebWindowTest, HideAndClose) {
  auto window = makeWindow();
  auto child = makeWindow();
  window->AddChild(child);
  std::vector<std::string> order;
  auto callbacks = std::make_shared<WindowCallbacks>();
  callbacks->onHide = [&](IWebWindow*) { order.push_back("hide"); };
  callbacks->onClose = [&](IWebWindow*) { order.push_back("close"); };
  window->SetCallbacks(callbacks);
  // Hide posts its message each time, hidden or not.
  window->Hide();
  window->Hide();
  EXPECT_EQ(window->calls, (std::vector<std::string>{kOnHide, kOnHide}));
  window->Close();
  // Close hides first, so onHide fires a third time before onClose, and the child is hidden along
  // with the parent.
  EXPECT_EQ(order, (std::vector<std::string>{"hide", "hide", "hide", "close"}));
  EXPECT_EQ(child->calls, std::vector<std::string>{kOnHide});
}

TEST(IWebWindowTest, UiTasksRunAtOnceOnTheUiThreadAndInOrderFromOthers) {
  auto window = makeWindow();
  std::vector<int> ran;
  // On the UI thread the task runs inline and nothing is woken.
  window->RunOnUiThread([&] { ran.push_back(0); });
  EXPECT_EQ(ran, std::vector<int>{0});
  EXPECT_EQ(window->wakes, 0);

  std::thread other([&] {
    for (int i = 1; i <= 3; ++i) window->RunOnUiThread([&ran, i] { ran.push_back(i); });
  });
  other.join();
  EXPECT_EQ(ran, std::vector<int>{0});
  // From another thread each task is queued and wakes the UI thread once. The tasks run only when
  // the queue is drained, in the order they were sent.
  EXPECT_EQ(window->wakes, 3);
  window->DrainUiQueue();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
}

TEST(IWebWindowTest, TaskThatDrainsAgainRunsOnce) {
  auto window = makeWindow();
  std::vector<std::string> ran;
  std::thread other([&] {
    window->RunOnUiThread([&] {
      ran.push_back("a");
      // The nested drain doesn't run "a" again or "b" twice, and after the outer drain the queue
      // is empty.
      window->DrainUiQueue();
    });
    window->RunOnUiThread([&] { ran.push_back("b"); });
  });
  other.join();
  window->DrainUiQueue();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(window->PendingUiTasks(), 0u);
}

TEST(IWebWindowTest, PageLoadTasksWaitForTheLoadInOrder) {
  auto window = makeWindow();
  std::vector<std::string> ran;
  window->RunWhenPageLoaded([&] { ran.push_back("first"); });
  std::thread other([&] { window->RunWhenPageLoaded([&] { ran.push_back("second"); }); });
  other.join();
  window->DrainUiQueue();
  // While the page isn't loaded, tasks from either thread wait, even through a UI-queue drain.
  EXPECT_TRUE(ran.empty());
  // A task that runs the queue again doesn't run the others twice.
  window->RunWhenPageLoaded([&] {
    ran.push_back("third");
    window->RunPageLoadTasks();
  });
  window->RunWhenPageLoaded([&] { ran.push_back("fourth"); });
  window->pageLoaded = true;
  // With the page loaded, all four tasks run once and in order, even though the third one
  // re-enters RunPageLoadTasks.
  window->RunPageLoadTasks();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third", "fourth"}));
  // Once the page is loaded, a new task runs immediately.
  window->RunWhenPageLoaded([&] { ran.push_back("now"); });
  EXPECT_EQ(ran.back(), "now");
}

TEST(IWebWindowTest, DispatchGoesToTheHandler) {
  struct Recorder : BasicMessageHandler {
    void HandleMessage(const std::string& text) override { texts.push_back(text); }
    std::vector<std::string> texts;
  };
  auto window = makeWindow();
  // With no handler set, the message is dropped rather than kept, so the handler set later sees
  // only the next message.
  window->DispatchMessage("dropped");
  auto handler = std::make_shared<Recorder>();
  window->SetMessageHandler(handler);
  window->DispatchMessage("{\"cmd\":\"x\"}");
  EXPECT_EQ(handler->texts, std::vector<std::string>{"{\"cmd\":\"x\"}"});
}

TEST(IWebWindowTest, StateIsSavedPerUrl) {
  const std::string url = "http://127.0.0.1:9550/state-test.html";
  {
    auto window = makeWindow();
    window->LoadUrl(url);
    window->Show(WINDOW_SHOW_MAXIMIZED);
    window->SetZoom(1.2);
  }
  WindowSettings saved;
  getWindowSettings(url, saved);
  EXPECT_TRUE(saved.maximized);
  EXPECT_DOUBLE_EQ(saved.zoom, 1.2);

  auto again = makeWindow();
  // Loading the same URL brings back the saved maximized flag and zoom. Another query string
  // counts as a different URL and gets the defaults.
  again->LoadUrl(url);
  EXPECT_TRUE(again->GetState().maximized);
  EXPECT_DOUBLE_EQ(again->GetState().zoom, 1.2);
  auto other = makeWindow();
  other->LoadUrl(url + "?other");
  EXPECT_FALSE(other->GetState().maximized);
  EXPECT_DOUBLE_EQ(other->GetState().zoom, 1.0);
}

TEST(IWebWindowTest, WindowListHoldsLiveWindowsOnly) {
  auto first = makeWindow();
  size_t before = IWebWindow::GetLiveWindows().size();
  {
    auto second = makeWindow();
    EXPECT_EQ(IWebWindow::GetLiveWindows().size(), before + 1);
  }
  // Once second's last shared pointer is gone at the end of the block, it no longer counts as
  // live.
  EXPECT_EQ(IWebWindow::GetLiveWindows().size(), before);
}

TEST(IWebWindowTest, DefaultHwaStateAppliesToLiveWindowsAndSaves) {
  testing_util::LogCollector log;
  auto window = makeWindow();
  const int32_t start = IWebWindow::GetDefaultHwaState();
  // Setting the current value again does nothing: no apply and no log.
  IWebWindow::SetDefaultHwaState(start, true);
  EXPECT_EQ(window->hwaApplied, 0);
  EXPECT_EQ(log.Count("default HWA state"), 0);

  IWebWindow::SetDefaultHwaState(HWA_OFF, true);
  EXPECT_EQ(window->hwaApplied, 1);
  // Saving logs "Setting" with the number, 2 for HWA_OFF, and stores it in the UI settings.
  EXPECT_EQ(log.Count("Setting default HWA state to 2"), 1);
  EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 2);

  // Loading doesn't save.
  IWebWindow::SetDefaultHwaState(HWA_ON, false);
  // With save false, the log says "Loading" and the stored value stays 2, yet the current default
  // still changes and the windows are applied again.
  EXPECT_EQ(log.Count("Loading default HWA state to 1"), 1);
  EXPECT_EQ(braidnet::json::asInt(getUiHwa()), 2);
  EXPECT_EQ(IWebWindow::GetDefaultHwaState(), HWA_ON);
  EXPECT_EQ(window->hwaApplied, 2);
  IWebWindow::SetDefaultHwaState(HWA_AUTO, false);
}

TEST(IWebWindowTest, WindowReleasedWhileHwaIsAppliedDoesNotDeadlock) {
  auto owner = makeWindow();
  FakeWindow* raw = owner.get();
  // The window's last outside reference goes while the state is applied;
  // it then leaves the window list.
  raw->onApplyHwa = [&owner] { owner.reset(); };
  // Returning at all is the check the test's name refers to; afterwards the released window is no
  // longer among the live windows.
  IWebWindow::SetDefaultHwaState(HWA_OFF, false);
  EXPECT_EQ(owner, nullptr);
  for (const auto& window : IWebWindow::GetLiveWindows()) EXPECT_NE(window.get(), raw);
  IWebWindow::SetDefaultHwaState(HWA_AUTO, false);
}

}  // namespace
