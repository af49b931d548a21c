#include "base/syscommandexec.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/descriptorlimit.h"
#include "base/lingeringoutput.h"
#include "base/quitsignalmask.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "tests/testing/heldoutput.h"
#include "tests/testing/logcollector.h"

namespace {

using braidnet::StringMessageData;
using braidnet::SysCommandExec;

class OutputCollector : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    auto* data = static_cast<StringMessageData*>(msg->pdata);
    std::lock_guard<std::mutex> lock(mutex);
    outputs.push_back(data->GetData());
    ids.push_back(msg->message_id);
    threads.push_back(rtc::Thread::Current() ? rtc::Thread::Current()->name() : "");
    delete data;
    if (outputs.size() == expected) done.Set();
  }
  std::mutex mutex;
  std::vector<std::string> outputs;
  std::vector<uint32_t> ids;
  std::vector<std::string> threads;
  size_t expected = 1;
  rtc::Event done;
};

// Collects each reply's output and wait status by message id.
class ResultCollector : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    auto* data = static_cast<braidnet::CommandResultData*>(msg->pdata);
    std::lock_guard<std::mutex> lock(mutex_);
    results_[msg->message_id] = {data->GetData(), data->ExitCode()};
    delete data;
    if (results_.size() >= expected) done.Set();
  }
  std::map<uint32_t, std::pair<std::string, int>> Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }
  std::atomic<size_t> expected{1};  // may change while replies come
  rtc::Event done;

 private:
  std::mutex mutex_;
  std::map<uint32_t, std::pair<std::string, int>> results_;
};

bool WaitForLine(testing_util::LogCollector& log, const std::string& text) {
  for (int i = 0; i < 1000; ++i) {
    if (log.Count(text) > 0) return true;
    rtc::Thread::SleepMs(10);
  }
  return false;
}

class SysCommandExecTest : public ::testing::Test {
 protected:
  void SetUp() override { SysCommandExec::Start(nullptr, "ignored"); }
  void TearDown() override { SysCommandExec::Stop(); }

  // Replies that may come as late as the stop, after a failed assertion.
  ResultCollector results_;
};

TEST_F(SysCommandExecTest, RunsInOrderAndPostsOutputs) {
  ASSERT_EQ(SysCommandExec::CommandThread()->name(), "sys-cmd");
  OutputCollector collector;
  collector.expected = 3;
  auto replyThread = rtc::Thread::Create();
  replyThread->SetName("reply");
  replyThread->Start();
  SysCommandExec::RunCommand("{ echo one; echo two >&2; echo three; }", braidnet::MSG_SYS_COMMAND,
                             &collector, 7, replyThread.get());
  SysCommandExec::RunCommand("printf 'no newline'", braidnet::MSG_APPLY_DNS, &collector, 8,
                             nullptr);
  SysCommandExec::RunCommand("/nonexistent/command", braidnet::MSG_SYS_COMMAND, &collector, 9,
                             replyThread.get());
  ASSERT_TRUE(collector.done.Wait(10000));
  std::map<uint32_t, std::string> outputOf;
  for (size_t i = 0; i < collector.ids.size(); ++i) outputOf[collector.ids[i]] = collector.outputs[i];
  EXPECT_EQ(outputOf[7], "one\ntwo\nthree\n");
  EXPECT_EQ(outputOf[8], "no newline");
  EXPECT_NE(outputOf[9].find("nonexistent"), std::string::npos);
  // Replies reach two threads, so only each thread's own order is fixed.
  std::map<uint32_t, std::string> threadOf;
  for (size_t i = 0; i < collector.ids.size(); ++i) threadOf[collector.ids[i]] = collector.threads[i];
  EXPECT_EQ(threadOf, (std::map<uint32_t, std::string>{{7, "reply"}, {8, "sys-cmd"}, {9, "reply"}}));
}

// At shutdown the running command and those queued to run at shutdown
// still run; every other queued command is dropped with a line and gets an
// empty reply (-1), and nothing posted later runs.
TEST_F(SysCommandExecTest, StopRunsShutdownCommandsAndDropsTheRest) {
  testing_util::LogCollector log;
  ResultCollector results;
  results.expected = 4;
  SysCommandExec::RunCommand("echo should-not-run", 5, &results, 1, nullptr);
  SysCommandExec::RunCommand("sleep 0.3; echo slow-ran", braidnet::MSG_SYS_COMMAND, &results, 2,
                             nullptr);
  ASSERT_TRUE(WaitForLine(log, "Executing system command: sleep 0.3"));
  SysCommandExec::RunCommand("echo dropped-ran", braidnet::MSG_SYS_COMMAND, &results, 3, nullptr);
  SysCommandExec::RunCommand("echo kept-ran", braidnet::MSG_SYS_COMMAND, &results, 4, nullptr,
                             true);
  SysCommandExec::Stop();
  EXPECT_EQ(log.Count("SysCommandHandler received unknown message id 5"), 1);
  EXPECT_EQ(log.Count("should-not-run"), 0);
  EXPECT_EQ(log.Count("shutdown: dropping command echo dropped-ran"), 1);
  EXPECT_EQ(log.Count("Executing system command: echo dropped-ran"), 0);
  EXPECT_EQ(log.Count("abandoning"), 0);

  std::map<uint32_t, std::pair<std::string, int>> resultOf = results.Get();
  ASSERT_EQ(resultOf.size(), 3u);  // the unknown id gets no reply
  EXPECT_EQ(resultOf[2].first, "slow-ran\n");
  EXPECT_EQ(WEXITSTATUS(resultOf[2].second), 0);
  EXPECT_EQ(resultOf[3], std::make_pair(std::string(), -1));
  EXPECT_EQ(resultOf[4].first, "kept-ran\n");

  // After the stop nothing more runs; a new start runs commands again.
  SysCommandExec::RunCommand("echo after-stop", braidnet::MSG_SYS_COMMAND, nullptr, 0, nullptr);
  SysCommandExec::Start(nullptr, "");
  results.expected = 4;
  SysCommandExec::RunCommand("echo again", braidnet::MSG_SYS_COMMAND, &results, 5, nullptr);
  ASSERT_TRUE(results.done.Wait(10000));
  EXPECT_EQ(results.Get()[5].first, "again\n");
  EXPECT_EQ(log.Count("after-stop"), 0);
}

// A command that outlives the shutdown bound (one that keeps its output
// open) is abandoned: Stop returns, one line names it, what was queued to
// run at shutdown behind it is dropped, and the next start is unaffected.
TEST_F(SysCommandExecTest, StopAbandonsACommandPastTheBound) {
  testing_util::LogCollector log;
  SysCommandExec::SetShutdownBoundMsForTesting(200);
  ResultCollector results;
  results.expected = 2;
  const std::string hanging = "echo started; exec sleep 5";
  SysCommandExec::RunCommand(hanging, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr, true);
  SysCommandExec::RunCommand("echo behind", braidnet::MSG_SYS_COMMAND, &results, 2, nullptr,
                             true);
  ASSERT_TRUE(WaitForLine(log, "Executing system command: " + hanging));
  SysCommandExec::Stop();
  SysCommandExec::SetShutdownBoundMsForTesting(0);
  EXPECT_EQ(log.Count("shutdown: abandoning command still running after 200 ms: " + hanging), 1);
  EXPECT_EQ(log.Count("shutdown: dropping command echo behind"), 1);
  std::map<uint32_t, std::pair<std::string, int>> resultOf = results.Get();
  EXPECT_EQ(resultOf[1], std::make_pair(std::string("started\n"), -1));
  EXPECT_EQ(resultOf[2], std::make_pair(std::string(), -1));

  SysCommandExec::Start(nullptr, "");
  EXPECT_EQ(SysCommandExec::RunCommandInline("sleep 0.05; echo fine", nullptr), "fine\n");
}

// The program raises its own soft descriptor limit at start; every command
// it runs gets the limit the program started with (and the same hard one),
// on "sys-cmd" as inline, while the program keeps its raised limit.
TEST_F(SysCommandExecTest, CommandsSeeTheSoftDescriptorLimitTheProgramStartedWith) {
  struct rlimit before;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  constexpr rlim_t kStarted = 256;
  if (before.rlim_max <= kStarted) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  struct rlimit started = before;
  started.rlim_cur = kStarted;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &started), 0);
  braidnet::RaiseDescriptorLimit(before.rlim_max);
  EXPECT_EQ(braidnet::OriginalDescriptorLimit(), kStarted);
  ASSERT_GT(braidnet::DescriptorLimit(), kStarted);
  const uint64_t raised = braidnet::DescriptorLimit();

  const std::string expected = std::to_string(kStarted) + " " + std::to_string(before.rlim_max) + "\n";
  const std::string limits = "echo $(ulimit -Sn) $(ulimit -Hn)";
  ResultCollector results;
  SysCommandExec::RunCommand(limits, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr);
  ASSERT_TRUE(results.done.Wait(10000));
  EXPECT_EQ(results.Get()[1].first, expected);
  EXPECT_EQ(SysCommandExec::RunCommandInline(limits, nullptr), expected);
  // A program the command starts in turn inherits it too.
  EXPECT_EQ(SysCommandExec::RunCommandInline("sh -c '" + limits + "'", nullptr), expected);
  EXPECT_EQ(braidnet::DescriptorLimit(), raised);

  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

// A command whose background program keeps its output open ends its turn
// when its own process ends: later commands run at once, on "sys-cmd" as
// inline; what the program writes later goes to the log, and the reply,
// with the whole output and the shell's status, comes when the output ends.
TEST_F(SysCommandExecTest, AProgramLeftHoldingTheOutputHoldsNoLaterCommand) {
  testing_util::LogCollector log;
  testing_util::HeldOutput held;
  ResultCollector& results = results_;
  const std::string first = held.Command("first");
  SysCommandExec::RunCommand(first, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr);
  SysCommandExec::RunCommand("echo second", braidnet::MSG_SYS_COMMAND, &results, 2, nullptr);
  ASSERT_TRUE(results.done.Wait(10000)) << "a later command waited for the program left behind";
  EXPECT_EQ(results.Get().count(1), 0u);
  EXPECT_EQ(results.Get()[2].first, "second\n");
  const std::string inline_ = held.Command("inline");
  EXPECT_EQ(SysCommandExec::RunCommandInline(inline_, nullptr), "inline\n");
  EXPECT_EQ(braidnet::LingeringOutput::OpenCount(), 2u);

  results.expected = 2;
  ASSERT_TRUE(held.Release("go"));
  ASSERT_TRUE(results.done.Wait(10000));
  const std::pair<std::string, int> reply = results.Get()[1];
  EXPECT_EQ(reply.first, "first\nlate go\n");
  EXPECT_TRUE(WIFEXITED(reply.second) && WEXITSTATUS(reply.second) == 0) << reply.second;
  EXPECT_TRUE(WaitForLine(log, "output ended: " + inline_));
  EXPECT_EQ(log.Count("later output of " + first + ": late go"), 1);
  EXPECT_EQ(log.Count("later output of " + inline_ + ": late go"), 1);
  EXPECT_EQ(braidnet::LingeringOutput::OpenCount(), 0u);
}

// At the shutdown nothing waits for an output left open by a program once
// its command has ended: the stop returns without using its bound, and the
// reply comes, abandoned (-1), with the output read so far.
TEST_F(SysCommandExecTest, StopAbandonsAnOutputLeftOpenAtOnce) {
  testing_util::LogCollector log;
  testing_util::HeldOutput held;
  ResultCollector& results = results_;
  const std::string first = held.Command("first");
  SysCommandExec::RunCommand(first, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr);
  SysCommandExec::RunCommand("echo second", braidnet::MSG_SYS_COMMAND, &results, 2, nullptr);
  ASSERT_TRUE(results.done.Wait(10000));
  // A bound no test run reaches: a stop that waited would time the test out.
  SysCommandExec::SetShutdownBoundMsForTesting(600000);
  SysCommandExec::Stop();
  SysCommandExec::SetShutdownBoundMsForTesting(0);
  EXPECT_EQ(log.Count("shutdown: abandoning the output of " + first), 1);
  EXPECT_EQ(log.Count("abandoning command still running"), 0);
  EXPECT_EQ(results.Get()[1], std::make_pair(std::string("first\n"), -1));
}

// A program left behind that writes without measure costs bounded memory
// and log: the reply keeps the first kMaxCommandOutputBytes, the log a
// bounded number of lines, each cut at kMaxLineBytes.
TEST_F(SysCommandExecTest, OutputLeftBehindIsBoundedInTheReplyAndTheLog) {
  testing_util::LogCollector log;
  ResultCollector& results = results_;
  const std::string chatty = "(head -c 3000000 /dev/zero | tr '\\0' x; seq 100000) &";
  SysCommandExec::RunCommand(chatty, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr);
  ASSERT_TRUE(results.done.Wait(20000));
  EXPECT_EQ(results.Get()[1].first.size(), braidnet::kMaxCommandOutputBytes);
  int logged = 0;
  for (const std::string& line : log.Lines()) {
    if (line.find("later output of " + chatty) == std::string::npos) continue;
    ++logged;
    EXPECT_LT(line.size(), braidnet::LingeringOutput::kMaxLineBytes + chatty.size() + 100);
  }
  EXPECT_LE(logged, 50);
}

// A command's child gets what the program was started with, not what the
// program made of it: no blocked signal (the quit signals blocked since;
// the shell, dash, starts with none whatever mask it is given), its soft
// descriptor limit (raised since),
// SIGPIPE at its default (ignored since) while other ignored signals stay
// ignored, and no descriptor but 0, 1 and 2 (opened since, not
// close-on-exec); on "sys-cmd" as inline. In a process of its own, set up
// as the program sets itself up; returns the number of mismatches.
int MismatchesInAChildsStart() {
  sigset_t started;
  sigemptyset(&started);
  pthread_sigmask(SIG_SETMASK, &started, nullptr);
  braidnet::BlockQuitSignals();
  braidnet::UnblockQuitSignalsInChildren();
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t startedLimit = limit.rlim_max > 256 ? 256 : limit.rlim_cur;
  limit.rlim_cur = startedLimit;
  setrlimit(RLIMIT_NOFILE, &limit);
  braidnet::RaiseDescriptorLimit(limit.rlim_max);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGUSR2, &ignore, nullptr);
  const int inherited = open("/dev/null", O_RDONLY);
  dup(inherited);

  struct Case {
    const char* what;
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      {"blocked signals", "sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status",
       "0000000000000000\n"},
      {"SIGPIPE, SIGUSR2 ignored",
       "i=0x$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status); "
       "echo $((i >> (13 - 1) & 1)) $((i >> (12 - 1) & 1))",
       "0 1\n"},
      {"soft descriptor limit", "ulimit -Sn", std::to_string(startedLimit) + "\n"},
      // The shell keeps descriptors of its own: ls in its place, whose
      // listing is its 3.
      {"descriptors", "exec ls /proc/self/fd", "0\n1\n2\n3\n"},
  };
  SysCommandExec::Start(nullptr, "");
  int mismatches = 0;
  auto check = [&mismatches](const Case& c, const std::string& got, const char* where) {
    if (got == c.expected) return;
    fprintf(stderr, "%s %s: \"%s\", expected \"%s\"\n", c.what, where, got.c_str(),
            c.expected.c_str());
    ++mismatches;
  };
  for (const Case& c : cases) {
    ResultCollector results;
    SysCommandExec::RunCommand(c.command, braidnet::MSG_SYS_COMMAND, &results, 1, nullptr);
    check(c, results.done.Wait(10000) ? results.Get()[1].first : "(no reply)", "on sys-cmd");
    check(c, SysCommandExec::RunCommandInline(c.command, nullptr), "inline");
  }
  SysCommandExec::Stop();
  return mismatches;
}

TEST(ChildStartTest, ACommandsChildStartsAsTheProgramWasStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(MismatchesInAChildsStart() == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Counts the runs of the handler below in processes other than the test's.
std::atomic<int>* g_handledInChildren = nullptr;
pid_t g_testPid = 0;

void CountChildRuns(int) {
  if (getpid() != g_testPid) g_handledInChildren->fetch_add(1);
}

// The test's process in a process group of its own takes a signal it
// handles, sent to the group (its commands' children included) over and
// over while commands start; returns how often the handler ran in a child.
int HandlerRunsInChildrenWhileSignalled() {
  // Never the signal for the group of the test's runner.
  if (setpgid(0, 0) != 0) return -1;
  g_testPid = getpid();
  void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return -1;
  g_handledInChildren = new (shared) std::atomic<int>(0);
  struct sigaction handled = {};
  handled.sa_handler = CountChildRuns;
  handled.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &handled, nullptr);
  // As the program does at its start.
  braidnet::BlockQuitSignals();
  braidnet::UnblockQuitSignalsInChildren();
  SysCommandExec::Start(nullptr, "");
  std::atomic<bool> done{false};
  std::thread sender([&done] {
    while (!done.load()) {
      kill(0, SIGUSR1);
      std::this_thread::yield();
    }
  });
  constexpr int kCommands = 300;
  ResultCollector results;
  results.expected = kCommands;
  for (int i = 1; i <= kCommands; ++i) {
    SysCommandExec::RunCommand("true", braidnet::MSG_SYS_COMMAND, &results, i, nullptr);
  }
  for (int i = 0; i < kCommands / 3; ++i) SysCommandExec::RunCommandInline("true", nullptr);
  const bool ran = results.done.Wait(60000);
  done = true;
  sender.join();
  SysCommandExec::Stop();
  return ran ? g_handledInChildren->load() : -1;
}

TEST(ChildStartTest, NoHandlerOfTheProgramRunsInAChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const int runs = HandlerRunsInChildrenWhileSignalled();
        fprintf(stderr, "handler runs in children: %d\n", runs);
        _exit(runs == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SysCommandExecInlineTest, GivesTheWaitStatus) {
  int exitCode = 0;
  EXPECT_EQ(SysCommandExec::RunCommandInline("exit 3", &exitCode), "");
  EXPECT_EQ(WEXITSTATUS(exitCode), 3);
}

TEST(ShellQuoteTest, TheShellTakesEveryTextLiterally) {
  const char* texts[] = {"plain", "", "it's", "\"$(touch /tmp/x)\"", "`id`; rm -rf /", "a\\b\nc",
                         "-n", "'''"};
  for (const char* text : texts) {
    const std::string output =
        SysCommandExec::GetOutputFromCommand("printf '%s' " + braidnet::shellQuote(text), nullptr);
    EXPECT_EQ(output, text);
  }
}

TEST(CommandHookTest, HookReceivesTheCommandInsteadOfTheShell) {
  std::vector<std::string> seen;
  SysCommandExec::SetCommandHookForTesting([&](const std::string& cmd, int* code) {
    seen.push_back(cmd);
    *code = 42;
    return std::string("hooked");
  });
  int code = 0;
  EXPECT_EQ(SysCommandExec::RunCommandInline("rm -rf /definitely/not", &code), "hooked");
  EXPECT_EQ(code, 42);
  SysCommandExec::SetCommandHookForTesting(nullptr);
  EXPECT_EQ(seen, std::vector<std::string>{"rm -rf /definitely/not"});
}

}  // namespace
