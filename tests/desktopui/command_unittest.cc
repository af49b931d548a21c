#include "desktopui/command.h"

#include <sys/wait.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/syscommandexec.h"
#include "rtc_base/event.h"
#include "tests/testing/heldoutput.h"
#include "tests/testing/logcollector.h"

namespace {

using braidnet::SysCommandExec;

// Replaces the shell: records each command and holds "block" commands until
// released.
class FakeShell {
 public:
  FakeShell() {
    SysCommandExec::SetCommandHookForTesting([this](const std::string& cmd, int* code) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(cmd);
      }
      started_.Set();
      if (cmd.rfind("block", 0) == 0) release_.Wait(10000);
      *code = cmd.rfind("fail", 0) == 0 ? 1 << 8 : 0;
      return std::string();
    });
    SysCommandExec::Start(nullptr, "");
  }
  ~FakeShell() {
    release_.Set();
    SysCommandExec::Stop();
    SysCommandExec::SetCommandHookForTesting(nullptr);
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  void WaitStarted() { ASSERT_TRUE(started_.Wait(10000)); }
  void Release() { release_.Set(); }
  // Waits until everything queued so far on "sys-cmd" has run.
  void Flush() {
    rtc::Event done;
    SysCommandExec::CommandThread()->PostTask(RTC_FROM_HERE, [&] { done.Set(); });
    ASSERT_TRUE(done.Wait(10000));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> commands_;
  rtc::Event started_;
  rtc::Event release_{true, false};
};

TEST(SpawnCommandTest, OnceOnlyRefusesARunningTextUntilItFinished) {
  FakeShell shell;
  commandOptions once{false, true};
  spawnCommand("block update", once);
  shell.WaitStarted();
  spawnCommand("block update", once);   // still running: refused
  spawnCommand("block  update", once);  // another text: runs later
  shell.Release();
  shell.Flush();
  shell.Flush();  // the cleanup reply queued behind the commands
  spawnCommand("block update", once);   // finished: runs again
  shell.Flush();
  shell.Flush();
  EXPECT_EQ(shell.Commands(),
            (std::vector<std::string>{"block update", "block  update", "block update"}));
}

TEST(SpawnCommandTest, WaitingRunsOnTheCallersThread) {
  FakeShell shell;
  shell.Release();
  spawnCommand("echo inline", commandOptions{true, true});
  EXPECT_EQ(shell.Commands(), std::vector<std::string>{"echo inline"});
  spawnCommand("echo inline", commandOptions{true, true});  // released after the first
  EXPECT_EQ(shell.Commands().size(), 2u);
  spawnCommand("echo async", commandOptions{});
  shell.Flush();
  EXPECT_EQ(shell.Commands().back(), "echo async");
}

// The outcome reaches the caller's callback, on the command thread when
// queued, after a once-only command has left the set.
TEST(SpawnCommandTest, DoneGetsTheWaitStatus) {
  FakeShell shell;
  shell.Release();
  struct Outcome {
    int status = 0;
    std::string thread;
  };
  std::mutex mutex;
  std::map<std::string, Outcome> outcomes;
  auto recordAs = [&](const std::string& name) {
    return [&, name](int status) {
      std::lock_guard<std::mutex> lock(mutex);
      rtc::Thread* current = rtc::Thread::Current();
      outcomes[name] = {status, current ? current->name() : ""};
      // The once-only text is free again.
      spawnCommand(name, commandOptions{true, true});
    };
  };
  spawnCommand("ok async", commandOptions{false, true}, recordAs("ok async"));
  spawnCommand("fail async", commandOptions{false, true}, recordAs("fail async"));
  spawnCommand("fail inline", commandOptions{true, true}, recordAs("fail inline"));
  shell.Flush();
  shell.Flush();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_TRUE(commandSucceeded(outcomes["ok async"].status));
  EXPECT_EQ(outcomes["ok async"].thread, "sys-cmd");
  EXPECT_FALSE(commandSucceeded(outcomes["fail async"].status));
  EXPECT_EQ(WEXITSTATUS(outcomes["fail async"].status), 1);
  EXPECT_FALSE(commandSucceeded(outcomes["fail inline"].status));
  EXPECT_EQ(outcomes["fail inline"].thread, "");
  EXPECT_FALSE(commandSucceeded(-1));
  // Each text ran twice: once queued, once again from its callback.
  EXPECT_EQ(shell.Commands().size(), 6u);
}

// The updater's first process ends at once, and the process it leaves in a
// session of its own keeps the command's output: a second start of the same
// text stays refused until that output ends, while other commands run
// meanwhile; then it runs again. A real shell.
TEST(SpawnCommandTest, OnceOnlyStaysRefusedWhileAProgramItLeftHoldsTheOutput) {
  testing_util::LogCollector log;
  testing_util::HeldOutput held;
  SysCommandExec::Start(nullptr, "");
  const std::string updater = held.Command("updater", true);
  std::atomic<int> updaterEnds{0};
  rtc::Event updaterEnded;
  rtc::Event laterDone;
  auto onUpdaterEnd = [&](int) {
    updaterEnds++;
    updaterEnded.Set();
  };
  spawnCommand(updater, commandOptions{false, true}, onUpdaterEnd);
  spawnCommand("echo later", commandOptions{}, [&](int) { laterDone.Set(); });
  ASSERT_TRUE(laterDone.Wait(10000)) << "a later command waited for the program left behind";
  spawnCommand(updater, commandOptions{false, true});
  EXPECT_EQ(log.Count("already spawned " + updater), 1);
  EXPECT_EQ(updaterEnds.load(), 0);

  ASSERT_TRUE(held.Release("done"));
  ASSERT_TRUE(updaterEnded.Wait(10000));
  spawnCommand(updater, commandOptions{false, true}, onUpdaterEnd);
  const std::string readOn = "output still open after the command ended, read on: " + updater;
  for (int i = 0; i < 1000 && log.Count(readOn) < 2; ++i) rtc::Thread::SleepMs(10);
  EXPECT_EQ(log.Count(readOn), 2);
  SysCommandExec::Stop();
  EXPECT_EQ(log.Count("Executing system command: " + updater), 2);
  EXPECT_EQ(log.Count("already spawned " + updater), 1);
  EXPECT_EQ(updaterEnds.load(), 2);  // the second abandoned at the stop
}

}  // namespace
