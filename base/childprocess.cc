#include "base/childprocess.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "base/descriptorlimit.h"
#include "base/quitsignalmask.h"
#include "rtc_base/logging.h"

extern char** environ;

namespace braidnet {
namespace {

// The kernel's form of a signal action and of a signal set (rt_sigaction,
// rt_sigprocmask), which the child uses directly: libc's wrappers may be
// intercepted, take locks or refuse the signals libc keeps for itself.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  uint64_t mask;
};
constexpr int kKernelSignals = 64;
constexpr size_t kKernelSigsetBytes = sizeof(uint64_t);

// What the parent works out for its child beforehand; the child reads it
// and writes |error| alone. Both run on the same memory: the parent waits
// (CLONE_VFORK) until the child has started its program or ended.
struct ChildStart {
  const char* path;
  char* const* argv;
  char* const* envp;
  int outputFd;          // goes on descriptor 1
  uint64_t mask;         // the child's signal mask, in the kernel's form
  bool setLimit;         // set |limit| for RLIMIT_NOFILE
  struct rlimit limit;
  unsigned int closeTo;  // the last descriptor to close when close_range fails
  int error;             // errno of the step that failed; 0 while none did
};

constexpr size_t kChildStackBytes = 64 * 1024;

// libc's own clone(), not a sanitizer's wrapper of it: the thread
// sanitizer's takes every clone for a fork with a memory of its own, and
// its child's bookkeeping, done in this shared memory, then marks this
// process a forked child, which may start no thread.
using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);
CloneFunction LibcClone() {
  static const CloneFunction function = [] {
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    void* found = libc ? dlsym(libc, "clone") : nullptr;
    return found ? reinterpret_cast<CloneFunction>(found) : &clone;
  }();
  return function;
}

// The child: system calls only, no libc function that touches shared
// state, no sanitizer instrumentation (its stack is not one they know).
// syscall() sets errno on failure, which is this thread's errno in the
// parent too, while the parent waits; the parent sets it back.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) int runChild(void* arg) {
  ChildStart* start = static_cast<ChildStart*>(arg);
  // Every signal is blocked (the parent blocked them around the start).
  // First no handler of ours, then the rest.
  for (int sig = 1; sig <= kKernelSignals; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    KernelSigaction current;
    if (syscall(SYS_rt_sigaction, sig, nullptr, &current, kKernelSigsetBytes) != 0) continue;
    const bool byDefault = current.handler == reinterpret_cast<void*>(SIG_DFL);
    const bool ignored = current.handler == reinterpret_cast<void*>(SIG_IGN);
    if (byDefault || (ignored && sig != SIGPIPE)) continue;
    KernelSigaction reset;
    reset.handler = reinterpret_cast<void*>(SIG_DFL);
    reset.flags = 0;
    reset.restorer = nullptr;
    reset.mask = 0;
    syscall(SYS_rt_sigaction, sig, &reset, nullptr, kKernelSigsetBytes);
  }
  long failed = 0;
  if (start->outputFd == STDOUT_FILENO) {
    failed = syscall(SYS_fcntl, STDOUT_FILENO, F_SETFD, 0);
  } else {
    failed = syscall(SYS_dup3, start->outputFd, STDOUT_FILENO, 0) < 0;
  }
  if (failed) {
    start->error = errno;
    syscall(SYS_exit_group, 127);
  }
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (unsigned int fd = 3; fd <= start->closeTo; ++fd) syscall(SYS_close, fd);
  }
  if (start->setLimit) syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, &start->limit, nullptr);
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &start->mask, nullptr, kKernelSigsetBytes);
  syscall(SYS_execve, start->path, start->argv, start->envp);
  start->error = errno;
  syscall(SYS_exit_group, 127);
  return 127;
}

// Starts |path| with |argv| and this program's environment, |outputFd| as
// its standard output; the pid, or -1 with |*error| set.
pid_t startProgram(const char* path, char* const argv[], int outputFd, int* error) {
  ChildStart start;
  start.path = path;
  start.argv = argv;
  start.envp = environ;
  start.outputFd = outputFd;
  const sigset_t mask = QuitSignalsStartMask();
  std::memcpy(&start.mask, &mask, sizeof(start.mask));
  start.setLimit = false;
  start.closeTo = 0;
  start.error = 0;
  struct rlimit now;
  if (getrlimit(RLIMIT_NOFILE, &now) == 0) {
    start.closeTo = now.rlim_cur == RLIM_INFINITY || now.rlim_cur > 1u << 20
                        ? 1u << 20
                        : static_cast<unsigned int>(now.rlim_cur);
    const uint64_t original = OriginalDescriptorLimit();
    if (original != 0 && now.rlim_cur != original) {
      start.setLimit = true;
      start.limit.rlim_max = now.rlim_max;
      start.limit.rlim_cur = original < now.rlim_max ? original : now.rlim_max;
    }
  }

  // A stack of its own, with a guard page below it.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* stack = mmap(nullptr, kChildStackBytes + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    *error = errno;
    return -1;
  }
  if (mprotect(stack, page, PROT_NONE) != 0) {
    *error = errno;
    munmap(stack, kChildStackBytes + page);
    return -1;
  }
  const int savedErrno = errno;
  // No signal may reach a handler in the child before it has set them to
  // their defaults: it starts with every signal blocked.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = LibcClone()(runChild, static_cast<char*>(stack) + page + kChildStackBytes,
                          CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneError = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  munmap(stack, kChildStackBytes + page);
  errno = savedErrno;
  if (pid < 0) {
    *error = cloneError;
    return -1;
  }
  if (start.error != 0) {
    // It ended without starting its program: collect it.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = start.error;
    return -1;
  }
  return pid;
}

}  // namespace

pid_t startShellCommand(const std::string& command, int* outputFd) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    RTC_LOG(LS_ERROR) << "cannot start a command: no pipe for its output, errno " << errno;
    return -1;
  }
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(command.c_str()), nullptr};
  int error = 0;
  const pid_t pid = startProgram("/bin/sh", argv, fds[1], &error);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    RTC_LOG(LS_ERROR) << "cannot start /bin/sh for a command, errno " << error;
    return -1;
  }
  *outputFd = fds[0];
  return pid;
}

}  // namespace braidnet
