// The stand-in service as a program: what the run command starts next to
// the app, driven here through its standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/sdk/standinprogram.h"

extern char** environ;

namespace braidnetsdk {
namespace {

TEST(StandinProgramTest, AnswersRecordsPushesCountingClientsAndEndsOnSignal) {
  StandinProgram program;
  ASSERT_TRUE(program.Start());
  const std::string listening = program.LineStartingWith("listening ");
  ASSERT_FALSE(listening.empty());
  const int port = atoi(listening.c_str() + 10);
  // Before any client has connected, a push reaches nobody and is no "ok".
  program.Command("push report_demo {\"n\": 0}");
  EXPECT_EQ("error push: no client is connected, nothing was sent", program.NextAnswer());

  std::unique_ptr<SdkClient> client = sdktest::MakeClient(port, MonotonicClock());
  const StateResult first = RequestCurrentState(client.get(), nullptr, nullptr);
  EXPECT_FALSE(first.isError);
  EXPECT_EQ(LOGGED_OUT, first.state);
  EXPECT_EQ("received [\"request_current_state\",null,\"braidnet_sdk\"]", program.LineStartingWith("received "));

  sdktest::Recorder<std::string> events;
  sdktest::DestroyAtExit stop{client};
  SubscribeEventJson(
      client.get(), "report_demo",
      [](EventJsonResult* result, void* recorder) {
        static_cast<sdktest::Recorder<std::string>*>(recorder)->Add(result->json);
        return true;
      },
      &events);
  program.Command("push report_demo {\"n\": 1}");
  EXPECT_EQ("ok push: sent to 1 client", program.NextAnswer());
  ASSERT_TRUE(events.WaitForCount(1));
  EXPECT_EQ("[\"report_demo\",{\"n\":1}]", events.values()[0]);
  // A second client: the answer counts both.
  std::unique_ptr<SdkClient> other = sdktest::MakeClient(port, MonotonicClock());
  sdktest::DestroyAtExit stopOther{other};
  EXPECT_FALSE(RequestCurrentState(other.get(), nullptr, nullptr).isError);
  program.Command("push report_demo {\"n\": 2}");
  EXPECT_EQ("ok push: sent to 2 clients", program.NextAnswer());
  ASSERT_TRUE(events.WaitForCount(2));
  program.Command("push report_demo {broken");
  EXPECT_EQ(0u, program.LineStartingWith("error ").find("error bad JSON"));

  const int status = program.Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// Every line gets an answer; a line the stand-in can't read gets the
// command's form and changes nothing: after the table a client reads the
// last state taken, 2, and is answered (neither silenced nor left unread).
TEST(StandinProgramTest, LinesItCannotReadAreAnsweredWithTheFormAndChangeNothing) {
  StandinProgram program;
  ASSERT_TRUE(program.Start());
  const std::string listening = program.LineStartingWith("listening ");
  ASSERT_FALSE(listening.empty());
  const int port = atoi(listening.c_str() + 10);

  const struct {
    const char* line;
    const char* answer;
  } cases[] = {
      {"state 99", "ok state"},  // outside the known states: tests send them
      {"state 4294967302", "ok state"},  // beyond what is stored: reported as written
      {"ping 8 2", "ok ping"},
      {"silent off", "ok silent"},
      {"reading on", "ok reading"},
      {"state 2", "ok state"},
      {"state", "error usage: state N"},
      {"state six", "error usage: state N"},
      {"state 6x", "error usage: state N"},
      {"state 6 7", "error usage: state N"},
      {"push", "error usage: push NAME JSON"},
      {"set", "error usage: set REPORT JSON"},
      {"silent yes", "error usage: silent on|off"},
      {"silent", "error usage: silent on|off"},
      {"reading maybe", "error usage: reading on|off"},
      {"ping", "error usage: ping SIZE [N]"},
      {"ping abc", "error usage: ping SIZE [N]"},
      {"ping -8", "error usage: ping SIZE [N]"},
      {"ping 8 many", "error usage: ping SIZE [N]"},
  };
  for (const auto& c : cases) program.Command(c.line);
  // The end of the table: an answer no line above gets.
  program.Command("set end_of_table null");
  std::vector<std::string> answers;
  for (std::string answer = program.NextAnswer(); !answer.empty() && answer != "ok set";
       answer = program.NextAnswer()) {
    answers.push_back(answer);
  }
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  EXPECT_EQ(count, answers.size());
  for (size_t i = 0; i < count && i < answers.size(); ++i) {
    EXPECT_EQ(cases[i].answer, answers[i]) << cases[i].line;
  }

  std::unique_ptr<SdkClient> client = sdktest::MakeClient(port, MonotonicClock());
  sdktest::DestroyAtExit stop{client};
  const StateResult state = RequestCurrentState(client.get(), nullptr, nullptr);
  EXPECT_FALSE(state.isError);
  EXPECT_EQ(LOGGED_IN, state.state);
}

}  // namespace
}  // namespace braidnetsdk
