#include "base/syscommandexec.h"

#include <map>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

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


std::string LogText(testing_util::LogCollector& log) {
  std::string text;
  for (const std::string& line : log.Lines()) text += line;
  return text;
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

TEST_F(SysCommandExecTest, UnknownIdRunsNothingAndStopDrainsTheQueue) {
  testing_util::LogCollector log;
  OutputCollector collector;
  collector.expected = 2;
  SysCommandExec::RunCommand("echo should-not-run", 5, &collector, 1, nullptr);
  SysCommandExec::RunCommand("sleep 0.2; echo slow", braidnet::MSG_SYS_COMMAND, &collector, 2,
                             nullptr);
  SysCommandExec::RunCommand("echo last", braidnet::MSG_SYS_COMMAND, &collector, 3, nullptr);
  SysCommandExec::Stop();  // runs what was queued before it
  EXPECT_NE(LogText(log).find("SysCommandHandler received unknown message id 5"), std::string::npos);
  EXPECT_EQ(LogText(log).find("should-not-run\n"), LogText(log).rfind("should-not-run\n"));
  EXPECT_NE(LogText(log).find("Executing system command: echo last"), std::string::npos);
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
