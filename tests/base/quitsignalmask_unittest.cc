// The quit signals blocked in the program and its threads, and unblocked
// again in the programs it starts.

#include "base/quitsignalmask.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include "base/syscommandexec.h"

namespace {

constexpr uint64_t bit(int number) { return uint64_t{1} << (number - 1); }
constexpr uint64_t kQuitBits = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

// The blocked signals in the "SigBlk:" line of a /proc/PID/status text.
uint64_t blockedIn(const std::string& status) {
  const size_t at = status.find("SigBlk:");
  if (at == std::string::npos) return ~uint64_t{0};
  std::istringstream line(status.substr(at + 7));
  uint64_t mask = ~uint64_t{0};
  line >> std::hex >> mask;
  return mask;
}

uint64_t blockedHere() {
  sigset_t set;
  pthread_sigmask(SIG_SETMASK, nullptr, &set);
  uint64_t mask = 0;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigismember(&set, number)) mask |= bit(number);
  }
  return mask;
}

// The status text of a child that this process forks and that runs grep.
std::string statusOfForkedChild() {
  int out[2];
  if (pipe(out) != 0) return "";
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    execl("/bin/grep", "grep", "SigBlk", "/proc/self/status", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return text;
}

// Code loaded once the program has blocked them (the application module,
// with copies of these functions of its own) is told the mask the program
// started with: its children get that one back, not the blocked one. In a
// child process, whose copies have run nothing yet (this test comes first).
// The shell the runner starts begins with no signal blocked whatever it is
// given: the mask handed to it is what is checked.
TEST(QuitSignalMaskTest, ModuleLoadedLaterGivesItsChildrenTheProgramsStartMask) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sigset_t start;
    sigemptyset(&start);
    sigaddset(&start, SIGUSR2);
    sigset_t blocked = braidnet::QuitSignalSet();
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
    braidnet::KeepStartMask(start);
    // Blocking them again keeps the start mask.
    braidnet::BlockQuitSignals();
    braidnet::UnblockQuitSignalsInChildren();
    if (blockedHere() != kQuitBits) _exit(2);
    // What the programs it starts get (base/childprocess.cc).
    const sigset_t started = braidnet::QuitSignalsStartMask();
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
      if (sigismember(&started, number)) _exit(3);
    }
    if (!sigismember(&started, SIGUSR2)) _exit(4);
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // 2: not blocked here; 3: blocked in the child; 4: the start mask lost.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST(QuitSignalMaskTest, BlockedInTheProgramAndItsThreadsNotInWhatItStarts) {
  sigset_t found;
  pthread_sigmask(SIG_SETMASK, nullptr, &found);
  braidnet::BlockQuitSignals();
  braidnet::UnblockQuitSignalsInChildren();
  EXPECT_EQ(blockedHere(), kQuitBits);
  uint64_t inThread = 0;
  std::thread([&inThread] { inThread = blockedHere(); }).join();
  EXPECT_EQ(inThread, kQuitBits);

  // A program the runner starts (a shell) gets them unblocked; nothing of
  // ours runs inside a plain fork(), whose child keeps the forking thread's
  // mask, as one started through posix_spawn does.
  int status = -1;
  const std::string command =
      braidnet::SysCommandExec::GetOutputFromCommand("grep SigBlk /proc/self/status", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(blockedIn(command) & kQuitBits, 0u) << command;
  const std::string forked = statusOfForkedChild();
  EXPECT_EQ(blockedIn(forked) & kQuitBits, kQuitBits) << forked;
  // Still blocked here.
  EXPECT_EQ(blockedHere(), kQuitBits);
  pthread_sigmask(SIG_SETMASK, &found, nullptr);
}

}  // namespace
