#include "base/childprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "base/descriptorlimit.h"
#include "base/quitsignalmask.h"

extern char** environ;

namespace braidnet {

void setUpChildBeforeExec(void*) {
  RestoreOriginalDescriptorLimit();
  RestoreStartMaskInChild();
}

pid_t startShellCommand(const std::string& command, int* outputFd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  // No handler of ours may run in the child before its exec: signals stay
  // blocked there until the handlers are back to their defaults.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child of a program with threads: system calls only, up to exec.
    struct sigaction byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
      struct sigaction current;
      if (sigaction(sig, nullptr, &current) != 0) continue;
      if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
        sigaction(sig, &byDefault, nullptr);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // After the mask: it may change the mask the program starts with.
    setUpChildBeforeExec();
    if (fds[1] == STDOUT_FILENO) {
      fcntl(STDOUT_FILENO, F_SETFD, 0);
    } else if (dup2(fds[1], STDOUT_FILENO) < 0) {
      _exit(127);
    }
    execve("/bin/sh", argv, environ);
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  *outputFd = fds[0];
  return pid;
}

}  // namespace braidnet
