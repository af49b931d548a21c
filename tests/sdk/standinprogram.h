#ifndef TESTS_SDK_STANDINPROGRAM_H_
#define TESTS_SDK_STANDINPROGRAM_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

extern char** environ;

namespace braidnetsdk {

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

  // The next answer to a command ("ok ..." or "error ..."); empty at the end
  // of the output.
  std::string NextAnswer() {
    char buf[4096];
    while (fgets(buf, sizeof(buf), output_)) {
      std::string line(buf);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line.compare(0, 3, "ok ") == 0 || line.compare(0, 6, "error ") == 0) return line;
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

}  // namespace braidnetsdk

#endif  // TESTS_SDK_STANDINPROGRAM_H_
