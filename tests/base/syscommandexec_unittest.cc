#include "base/syscommandexec.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "base/descriptorlimit.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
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
  size_t expected = 1;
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
