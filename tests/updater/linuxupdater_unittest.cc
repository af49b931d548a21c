/*
 * Tests the Linux updater: its fixed window, its command texts, the worker that runs the upgrade
 * and relaunch, and the detached run with its log file and lock. FakeShell installs a hook into
 * SysCommandExec, so each command is recorded with the thread it came from instead of being run,
 * and it starts the command thread that the relaunch is posted to. Its destructor stops that
 * thread and removes the hook, so one FakeShell must stay alive for the whole of a test or case.
 * LogCollector, LabelRecorder and the main-loop helpers observe log lines and label texts. Every
 * wait is bounded by kWaitMs, so a stuck updater fails the test instead of hanging it.
 */
#include "desktopui/linuxupdater.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/syscommandexec.h"
#include "desktopui/buildconfig.h"
#include "rtc_base/event.h"
#include "rtc_base/thread.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"

namespace {

using braidnet::SysCommandExec;

// Bound, in milliseconds, on every wait here: events, the GTK main loop and IterateUntil, which
// turns it into microseconds.
constexpr int kWaitMs = 10000;
// Compared both with kUpdateCommand and with the first command the hook records.
const char kExpectedUpdateCommand[] =
    "pkexec --user root sh -c 'apt update && apt install braidnet braidnetui -y'";

// Stands in for the shell: records every command with the thread it ran on,
// answers the upgrade with |upgradeStatus| and runs |onRelaunch| inside the
// relaunch command.
class FakeShell {
 public:
  // One recorded command; onMainThread compares against the thread that built the FakeShell, which
  // is the test thread.
  struct Call {
    std::string command;
    std::string thread;  // the kit thread's name, empty for others
    bool onMainThread;
  };

  FakeShell() : mainThread_(std::this_thread::get_id()) {
    // The hook replaces execution: it sets *code to the exit status and returns the output text,
    // which the tests then look for in the log.
    SysCommandExec::SetCommandHookForTesting([this](const std::string& cmd, int* code) {
      rtc::Thread* current = rtc::Thread::Current();
      {
        // The hook runs on the worker thread and on sys-cmd, so the list is guarded; Calls() takes
        // the same lock and returns a copy.
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({cmd, current ? current->name() : "",
                          std::this_thread::get_id() == mainThread_});
      }
      // Only the exact relaunch text counts as the relaunch; every other command, the upgrade
      // included, gets upgradeStatus.
      if (cmd == relaunchShellCommand()) {
        if (onRelaunch) onRelaunch();
        *code = 0;
        return std::string("ui standin output\n");
      }
      *code = upgradeStatus;
      return std::string("apt standin output\n");
    });
    // Starts the command thread that relaunches are posted to; Flush and the "sys-cmd" thread name
    // checks depend on it.
    SysCommandExec::Start(nullptr, "");
  }
  // The hook captures this object, so the command thread is stopped before the hook is removed and
  // the object goes away.
  ~FakeShell() {
    SysCommandExec::Stop();
    SysCommandExec::SetCommandHookForTesting(nullptr);
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Waits until everything queued so far on "sys-cmd" has run.
  void Flush() {
    rtc::Event done;
    // The command thread runs its tasks in order, so this task setting the event means every task
    // posted before it has finished.
    SysCommandExec::CommandThread()->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
    ASSERT_TRUE(done.Wait(kWaitMs));
  }

  // Exit status returned for any command other than the relaunch; 0 makes the worker report
  // success.
  int upgradeStatus = 0;
  // Called on the command thread inside the relaunch, before its status is returned; empty means
  // nothing extra runs.
  std::function<void()> onRelaunch;

 private:
  const std::thread::id mainThread_;
  std::mutex mutex_;
  std::vector<Call> calls_;
};

// Sets its event when a log line contains the text.
class LogWaiter : public rtc::LogSink {
 public:
  explicit LogWaiter(const std::string& text) : text_(text) {
    // Receives LS_INFO and more severe messages for as long as the object lives.
    rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO);
  }
  ~LogWaiter() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    if (message.find(text_) != std::string::npos) seen_.Set();
  }
  bool Wait() { return seen_.Wait(kWaitMs); }

 private:
  const std::string text_;
  // Manual-reset and initially unset, so once the text has been seen every later Wait returns true
  // at once.
  rtc::Event seen_{true, false};
};

// Where each text first shows in |lines| (-1: nowhere).
std::vector<int> Positions(const std::vector<std::string>& lines,
                           const std::vector<std::string>& texts) {
  // Matches substrings, not whole lines, and keeps the first index; e.g. texts {"a","b"} in lines
  // {"xb","a"} give {1,0}.
  std::vector<int> positions;
  for (const std::string& text : texts) {
    int found = -1;
    for (size_t i = 0; i < lines.size() && found < 0; ++i) {
      if (lines[i].find(text) != std::string::npos) found = static_cast<int>(i);
    }
    positions.push_back(found);
  }
  return positions;
}

// Each text must appear, and must first appear strictly after the text before it; a missing text
// (-1) also fails the order check against its predecessor.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& texts) {
  const std::vector<int> at = Positions(lines, texts);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_GE(at[i], 0) << "missing: " << texts[i];
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << texts[i - 1] << " before " << texts[i];
    }
  }
}

// Only text ended by '\n' becomes a line, so a last piece without a line feed is not returned;
// "a\n\nb" gives {"a",""}.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Runs the GTK main loop until something quits it; false when it took
// longer than kWaitMs.
bool RunMainLoop() {
  bool timedOut = false;
  // A one-shot watchdog quits the loop and flags the time-out; when something else quit first, the
  // still pending source is removed so it cannot quit a later loop.
  const guint watchdog = g_timeout_add(
      kWaitMs,
      [](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timedOut);
  gtk_main();
  if (!timedOut) g_source_remove(watchdog);
  return !timedOut;
}

void IterateUntil(const std::function<bool()>& done) {
  // Deadline in microseconds, the unit g_get_monotonic_time uses; each iteration does not block,
  // so the loop polls until done() or the deadline.
  const gint64 deadline = g_get_monotonic_time() + kWaitMs * 1000;
  while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE);
}

// Records every text the label was given and every text it drew.
struct LabelRecorder {
  explicit LabelRecorder(GtkWidget* label) {
    // notify::label records each text the updater sets; the draw handler, connected after the
    // default one, records what was painted. The unary plus turns each lambda into a plain
    // function pointer for G_CALLBACK.
    g_signal_connect(label, "notify::label", G_CALLBACK(+[](GtkLabel* l, GParamSpec*, gpointer d) {
                       static_cast<LabelRecorder*>(d)->texts.push_back(gtk_label_get_text(l));
                     }),
                     this);
    g_signal_connect_after(label, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t*, gpointer d) {
                             static_cast<LabelRecorder*>(d)->drawn.push_back(
                                 gtk_label_get_text(GTK_LABEL(w)));
                             // FALSE lets the draw go on to any later handlers.
                             return FALSE;
                           }),
                           this);
  }
  std::vector<std::string> texts;
  std::vector<std::string> drawn;
};

class UpdaterTest : public ::testing::Test {
 protected:
  // Fails the test with a message, rather than in later GTK calls, when there is no display.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  void TearDown() override {
    // Destroys a window the test left in ui_, then drains pending events so none of them run
    // during the next test.
    if (ui_.window) gtk_widget_destroy(ui_.window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  UpdaterWindow& MakeWindow() {
    ui_ = createUpdaterWindow();
    return ui_;
  }

  // Null until MakeWindow; tests that destroy the window themselves reset it so TearDown does not
  // destroy it again.
  UpdaterWindow ui_{nullptr, nullptr};
};

TEST_F(UpdaterTest, WindowShowsTheStatusLineAndCantBeClosed) {
  UpdaterWindow& ui = MakeWindow();
  GtkWindow* window = GTK_WINDOW(ui.window);
  EXPECT_STREQ(gtk_window_get_title(window), "Braidnet Update");
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 200);
  // Starts from a value other than the expected one, so the check proves g_object_get wrote it;
  // the same holds for the window type below.
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(window, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_CENTER);
  GtkWindowType type = GTK_WINDOW_POPUP;
  g_object_get(window, "type", &type, nullptr);
  EXPECT_EQ(type, GTK_WINDOW_TOPLEVEL);
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_FALSE(gtk_window_get_deletable(window));
  EXPECT_STREQ(gtk_window_get_icon_name(window), "quillmarsh-braidnetui");
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), ui.label);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ui.label)),
               "Braidnet is now updating. This may take a few minutes.");
  EXPECT_EQ(gtk_label_get_justify(GTK_LABEL(ui.label)), GTK_JUSTIFY_CENTER);
  EXPECT_TRUE(gtk_widget_get_visible(ui.window));
  EXPECT_TRUE(gtk_widget_get_visible(ui.label));

  // The allocation only reflects the real size once the label is mapped, so the loop runs until
  // then.
  IterateUntil([&] { return gtk_widget_get_mapped(ui.label); });
  GtkAllocation allocation;
  gtk_widget_get_allocation(ui.window, &allocation);
  EXPECT_EQ(allocation.width, 400);
  EXPECT_EQ(allocation.height, 200);

  // A close request leaves the window and its label in place.
  gtk_window_close(window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_TRUE(GTK_IS_LABEL(ui.label));
  EXPECT_TRUE(gtk_widget_get_visible(ui.window));
  gtk_label_set_text(GTK_LABEL(ui.label), "still here");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(ui.label)), "still here");
}

TEST_F(UpdaterTest, CommandsAreTheFixedTexts) {
  EXPECT_STREQ(kUpdateCommand, kExpectedUpdateCommand);
  EXPECT_EQ(std::string(kUpdateCommand).size(), 75u);
  EXPECT_EQ(relaunchCommand(), BRAIDNET_INSTALL_DIR "/braidnet_ui");
  // Started in the background with its output away from the updater.
  EXPECT_EQ(relaunchShellCommand(),
            BRAIDNET_INSTALL_DIR "/braidnet_ui </dev/null >/dev/null 2>&1 &");
  EXPECT_STREQ(kUpdaterLogName, "BraidnetUpdater");
}

// The worker with upgrades that succeed and that fail (pkexec's status when
// the request for administrator rights is dismissed, a shell that can't be
// started, a command killed by a signal).
TEST_F(UpdaterTest, WorkerUpgradesRelaunchesAndEndsTheLoop) {
  struct Case {
    int upgradeStatus;
    const char* lastText;
  };
  const Case cases[] = {
      {0, "Braidnet is now updated."},
      {126 << 8, "Braidnet could not be updated."},
      {-1, "Braidnet could not be updated."},
      {9, "Braidnet could not be updated."},
  };
  // Each case gets its own FakeShell, log collector and window, all ended before the next case
  // starts.
  for (const Case& c : cases) {
    SCOPED_TRACE("upgrade status " + std::to_string(c.upgradeStatus));
    FakeShell shell;
    shell.upgradeStatus = c.upgradeStatus;
    testing_util::LogCollector log;
    UpdaterWindow& ui = MakeWindow();
    LabelRecorder recorder(ui.label);

    // runUpdate runs off the main thread and must end the GTK loop itself, which RunMainLoop
    // reports.
    std::thread updater(runUpdate, GTK_LABEL(ui.label));
    EXPECT_TRUE(RunMainLoop()) << "the worker did not end the main loop";
    updater.join();
    // The relaunch is posted to sys-cmd and may still be queued after the worker joins; flushing
    // makes the second call and its log lines certain.
    shell.Flush();

    EXPECT_EQ(recorder.texts, (std::vector<std::string>{"Relaunching Braidnet...", c.lastText}));
    // What the window shows once the loop has ended is the last text.
    ASSERT_FALSE(recorder.drawn.empty());
    EXPECT_EQ(recorder.drawn.back(), c.lastText);

    // The upgrade ran on the worker, the relaunch on the command thread.
    const std::vector<FakeShell::Call> calls = shell.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].command, kExpectedUpdateCommand);
    EXPECT_FALSE(calls[0].onMainThread);
    // Empty because the worker is a plain std::thread with no current rtc::Thread.
    EXPECT_EQ(calls[0].thread, "");
    EXPECT_EQ(calls[1].command, relaunchShellCommand());
    EXPECT_EQ(calls[1].thread, "sys-cmd");

    ExpectInOrder(log.Lines(), {"running update command",
                                std::string("Executing system command: ") + kExpectedUpdateCommand,
                                "apt standin output", "update command completed",
                                "Executing system command: " + relaunchCommand(),
                                "ui standin output"});
    // Logged once with the raw status, e.g. "update command failed, status 32256" for 126 << 8,
    // and not at all on success.
    EXPECT_EQ(log.Count("update command failed, status " + std::to_string(c.upgradeStatus)),
              c.upgradeStatus == 0 ? 0 : 1);

    gtk_widget_destroy(ui.window);
    // The window is already destroyed; clearing ui_ keeps TearDown from destroying it again.
    ui_ = {nullptr, nullptr};
  }
}

// The worker finishes, quit request included, before the main loop runs.
TEST_F(UpdaterTest, QuitRequestBeforeTheLoopRunsIsKept) {
  FakeShell shell;
  UpdaterWindow& ui = MakeWindow();
  LabelRecorder recorder(ui.label);
  std::thread updater(runUpdate, GTK_LABEL(ui.label));
  // Joined before any loop runs; no label text has been recorded yet, so the label changes the
  // worker requested wait for the main loop.
  updater.join();
  EXPECT_TRUE(recorder.texts.empty());

  // The quit the worker requested earlier must still end this loop.
  EXPECT_TRUE(RunMainLoop()) << "the early quit request was lost";
  EXPECT_EQ(recorder.texts,
            (std::vector<std::string>{"Relaunching Braidnet...", "Braidnet is now updated."}));
}

// True when any toplevel with the updater's title is visible; only the list is freed, not the
// windows in it.
bool UpdateWindowShown() {
  bool shown = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item; item = item->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(item->data)), "Braidnet Update") == 0 &&
        gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      shown = true;
    }
  }
  g_list_free(toplevels);
  return shown;
}

// The detached process's run: it queues the relaunch, closes its window when
// the loop ends and returns; the relaunch's log lines come from "sys-cmd".
TEST_F(UpdaterTest, RunClosesTheWindowAndEndsOnceTheRelaunchStarted) {
  FakeShell shell;
  testing_util::TempDir logs;
  testing_util::LogCollector log;
  char name[] = "braidnet_updater";
  char* args[] = {name, nullptr};
  // argc 1 with a null-terminated argv, and the log directory is the temporary one.
  EXPECT_EQ(runDetachedUpdater(1, args, logs.path()), 0);

  EXPECT_FALSE(UpdateWindowShown());
  ASSERT_EQ(shell.Calls().size(), 2u);
  EXPECT_EQ(shell.Calls()[1].command, relaunchShellCommand());
  std::vector<std::string> files = testing_util::ListDir(logs.path());
  std::string logFile;
  for (const std::string& file : files) {
    // Prefix match; if several files match, the last one listed is used.
    if (file.rfind("BraidnetUpdater_", 0) == 0) logFile = file;
  }
  ASSERT_FALSE(logFile.empty());
  const std::vector<std::string> lines = SplitLines(testing_util::ReadFile(logs.file(logFile)));
  // Checked as two chains because the relaunch's lines come from sys-cmd and may interleave with
  // the worker's closing lines.
  ExpectInOrder(lines, {"Local time is ", "braidnet_updater started", "running update command",
                        "update command completed", "braidnet_updater finished"});
  ExpectInOrder(lines, {"update command completed",
                        "Executing system command: " + relaunchShellCommand(),
                        "ui standin output"});
  // The lock is free again once the run has ended.
  EXPECT_EQ(log.Count("another update is running"), 0);
}

// While another update holds the lock, a second run does nothing at all.
TEST_F(UpdaterTest, SecondRunWhileAnUpdateHoldsTheLockDoesNothing) {
  FakeShell shell;
  testing_util::TempDir logs;
  const std::string lockPath = logs.file(kUpdaterLockName);
  // Holds the updater's lock file in the same directory with an exclusive, non-blocking flock, as
  // a running update would.
  const int held = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  testing_util::LogCollector log;
  char name[] = "braidnet_updater";
  char* args[] = {name, nullptr};
  EXPECT_EQ(runDetachedUpdater(1, args, logs.path()), 0);
  EXPECT_EQ(log.Count("another update is running, not starting a second one"), 1);
  EXPECT_FALSE(UpdateWindowShown());
  // Flushed so that any command queued on sys-cmd would be recorded before the empty check.
  shell.Flush();
  EXPECT_TRUE(shell.Calls().empty());
  // Closing the descriptor releases the flock.
  close(held);

  // Free again: the next run updates.
  EXPECT_EQ(runDetachedUpdater(1, args, logs.path()), 0);
  EXPECT_EQ(shell.Calls().size(), 2u);
}

}  // namespace
