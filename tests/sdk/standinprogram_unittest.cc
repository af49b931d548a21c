// The stand-in service as a program: what the run command starts next to
// the app, driven here through its standard input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "sdk/braidnetsdk.h"
#include "tests/sdk/sdktestutil.h"
#include "tests/sdk/standinprogram.h"

extern char** environ;

namespace braidnetsdk {
namespace {

TEST(StandinProgramTest, AnswersRecordsPushesAndEndsOnSignal) {
  StandinProgram program;
  ASSERT_TRUE(program.Start());
  const std::string listening = program.LineStartingWith("listening ");
  ASSERT_FALSE(listening.empty());
  const int port = atoi(listening.c_str() + 10);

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
  EXPECT_EQ("ok push", program.LineStartingWith("ok "));
  ASSERT_TRUE(events.WaitForCount(1));
  EXPECT_EQ("[\"report_demo\",{\"n\":1}]", events.values()[0]);
  program.Command("push report_demo {broken");
  EXPECT_EQ(0u, program.LineStartingWith("error ").find("error bad JSON"));

  const int status = program.Signal(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace braidnetsdk
