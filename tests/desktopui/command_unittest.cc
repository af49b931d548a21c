#include "desktopui/command.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/syscommandexec.h"
#include "rtc_base/event.h"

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
      *code = 0;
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

}  // namespace
