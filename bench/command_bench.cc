// The cost of a command: COMMANDS commands (default 40) through the command
// runner ("sys-cmd", each started and waited for in turn) in a process
// whose memory is inflated to resemble the app's (MiB touched, default
// 512), next to the same commands spawned by a small process beside it
// (posix_spawn, output read to its end, waited for). For comparison, in the
// inflated process too: the same start through fork() as the runner made it
// before, and popen() as before that. Prints milliseconds per command, each
// the median of ROUNDS rounds (default 5).
//   command_bench [commands] [MiB] [rounds] [command]
//   command_bench --small COMMANDS ROUNDS COMMAND   (the small process)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/syscommandexec.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds per command of |commands| runs of |run|: the median of
// |rounds| rounds.
double MsPerCommand(int commands, int rounds, const std::function<void()>& run) {
  std::vector<double> perCommand;
  for (int r = 0; r < rounds; ++r) {
    const auto begun = Clock::now();
    for (int i = 0; i < commands; ++i) run();
    perCommand.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begun).count() /
                         commands);
  }
  std::sort(perCommand.begin(), perCommand.end());
  return perCommand[perCommand.size() / 2];
}

void ReadToEnd(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    break;
  }
}

// As a small program starts a command: posix_spawn, read, wait.
void SpawnSmall(const std::string& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string text = command + " 2>&1";
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(text.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  ReadToEnd(fds[0]);
  close(fds[0]);
  if (error == 0) waitpid(pid, nullptr, 0);
}

// The runner's start before: fork(), the child's handlers back to their
// defaults, exec.
void SpawnByFork(const std::string& command) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string text = command + " 2>&1";
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(text.c_str()), nullptr};
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current;
      if (sigaction(sig, nullptr, &current) != 0) continue;
      if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
        sigaction(sig, &byDefault, nullptr);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    dup2(fds[1], 1);
    execve("/bin/sh", argv, environ);
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  ReadToEnd(fds[0]);
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
}

void SpawnByPopen(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return;
  char buffer[1024];
  while (fgets(buffer, sizeof(buffer), pipe)) {
  }
  pclose(pipe);
}

// One command through the runner, waited for as the next one in turn.
class Reply : public rtc::MessageHandler {
 public:
  void OnMessage(rtc::Message* msg) override {
    delete msg->pdata;
    done.Set();
  }
  rtc::Event done;
};

// Runs the small side in a process of its own, started from this one
// before its memory grows; returns its figure, or -1.
double SmallProcessMs(const char* self, int commands, int rounds, const std::string& command) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  const std::string count = std::to_string(commands), times = std::to_string(rounds);
  char* const argv[] = {const_cast<char*>(self), const_cast<char*>("--small"),
                        const_cast<char*>(count.c_str()), const_cast<char*>(times.c_str()),
                        const_cast<char*>(command.c_str()), nullptr};
  pid_t pid = -1;
  const int error = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (error != 0) return -1;
  waitpid(pid, nullptr, 0);
  return text.empty() ? -1 : std::atof(text.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--small") == 0) {
    const std::string command = argv[4];
    std::printf("%.4f\n", MsPerCommand(std::atoi(argv[2]), std::atoi(argv[3]),
                                      [&command] { SpawnSmall(command); }));
    return 0;
  }
  const int commands = argc > 1 ? std::atoi(argv[1]) : 40;
  const int mib = argc > 2 ? std::atoi(argv[2]) : 512;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  const std::string command = argc > 4 ? argv[4] : "true";
  if (commands <= 0 || mib < 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: command_bench [commands] [MiB] [rounds] [command]\n");
    return 2;
  }
  // The app ignores SIGPIPE; the runner's log lines stay out of the figures.
  signal(SIGPIPE, SIG_IGN);
  rtc::LogMessage::LogToDebug(rtc::LS_NONE);

  const double small = SmallProcessMs(argv[0], commands, rounds, command);
  std::vector<char*> blocks;
  for (int i = 0; i < mib; ++i) {
    char* block = static_cast<char*>(std::malloc(1 << 20));
    if (!block) break;
    std::memset(block, i + 1, 1 << 20);
    blocks.push_back(block);
  }

  braidnet::SysCommandExec::Start(nullptr, "");
  Reply reply;
  const double runner = MsPerCommand(commands, rounds, [&] {
    braidnet::SysCommandExec::RunCommand(command, braidnet::MSG_SYS_COMMAND, &reply, 0, nullptr);
    reply.done.Wait(rtc::Event::kForever);
  });
  braidnet::SysCommandExec::Stop();
  const double forked = MsPerCommand(commands, rounds, [&] { SpawnByFork(command); });
  const double popened = MsPerCommand(commands, rounds, [&] { SpawnByPopen(command); });

  std::printf("%d commands \"%s\", %zu MiB touched, median of %d rounds, ms per command:\n",
              commands, command.c_str(), blocks.size(), rounds);
  std::printf("runner %.4f\n", runner);
  std::printf("small process %.4f\n", small);
  std::printf("fork start (before) %.4f\n", forked);
  std::printf("popen (before that) %.4f\n", popened);
  if (small > 0) std::printf("runner / small process %.2fx\n", runner / small);
  for (char* block : blocks) std::free(block);
  return 0;
}
