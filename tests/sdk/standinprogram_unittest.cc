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

extern char** environ;

namespace braidnetsdk {
namespace {

// The program with pipes on its standard input and output.
class StandinProgram {
 public:
  bool Start() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char* argv[] = {const_cast<char*>(STANDIN_SERVICE_PROGRAM), const_cast<char*>("--port"),
                    const_cast<char*>("0"), const_cast<char*>("--state"), const_cast<char*>("0"), nullptr};
    const bool spawned = posix_spawn(&pid_, STANDIN_SERVICE_PROGRAM, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = fdopen(in[1], "w");
    output_ = fdopen(out[0], "r");
    return spawned && input_ && output_;
  }

  ~StandinProgram() {
    if (input_) fclose(input_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) fclose(output_);
  }

  void Command(const std::string& line) {
    fprintf(input_, "%s\n", line.c_str());
    fflush(input_);
  }

  // The next output line that starts with |prefix| (earlier ones are
  // skipped); empty at the end of the output.
  std::string LineStartingWith(const std::string& prefix) {
    char buf[4096];
    while (fgets(buf, sizeof(buf), output_)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return std::string();
  }

  // Sends |signal| and returns the wait status.
  int Signal(int signal) {
    int status = -1;
    kill(pid_, signal);
    if (waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  FILE* input_ = nullptr;
  FILE* output_ = nullptr;
};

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
