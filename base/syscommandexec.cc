#include "base/syscommandexec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/childprocess.h"
#include "base/commandreply.h"
#include "base/lingeringoutput.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"

namespace braidnet {
namespace {

std::mutex& HookMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

SysCommandExec::CommandHook& Hook() {
  static SysCommandExec::CommandHook* hook = new SysCommandExec::CommandHook();
  return *hook;
}

std::atomic<int> g_shutdownBoundMs{SysCommandExec::kShutdownBoundMs};
// Set while Stop() runs: commands not meant for shutdown are dropped.
std::atomic<bool> g_stopping{false};
// Set once the shutdown bound has passed: nothing more runs, and readers of
// a command's output give up.
std::atomic<bool> g_abandoning{false};

// Readable while readers must give up (an eventfd every reader polls).
int AbandonFd() {
  static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

void SetAbandon(bool on) {
  g_abandoning = on;
  const int fd = AbandonFd();
  if (fd < 0) return;
  uint64_t value = 1;
  if (on) {
    (void)!write(fd, &value, sizeof(value));
  } else {
    (void)!read(fd, &value, sizeof(value));  // back to zero (or nothing to read)
  }
}

// The command "sys-cmd" is running, for the shutdown's log line.
std::mutex& RunningMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
std::string& Running() {
  static std::string* running = new std::string();
  return *running;
}
void SetRunning(const std::string& command) {
  std::lock_guard<std::mutex> lock(RunningMutex());
  Running() = command;
}
std::string GetRunning() {
  std::lock_guard<std::mutex> lock(RunningMutex());
  return Running();
}

// Ends |thread| at shutdown (see SysCommandExec::Stop).
void StopCommandThread(rtc::Thread* thread) {
  if (!thread) return;
  if (thread->IsRunning() && !thread->IsCurrent()) {
    const int bound = g_shutdownBoundMs.load();
    // Shared with the task: the task may run after this frame has ended.
    auto drained = std::make_shared<rtc::Event>();
    thread->PostTask(RTC_FROM_HERE, [drained] { drained->Set(); });
    thread->Quit();
    if (!drained->Wait(bound)) {
      const std::string running = GetRunning();
      RTC_LOG(LS_WARNING) << "shutdown: abandoning command still running after " << bound
                          << " ms: " << (running.empty() ? std::string("(none)") : running);
      SetAbandon(true);
    }
  }
  thread->Stop();
}

}  // namespace

SysCommandExec::SysCommandHandler SysCommandExec::sys_command_execute_;
std::unique_ptr<rtc::Thread> SysCommandExec::sys_command_thread_;
std::unique_ptr<rtc::Thread> SysCommandExec::sys_command_alternate_thread_;

void SysCommandExec::Start(std::unique_ptr<rtc::Thread>* slot, const std::string& name) {
  auto thread = rtc::Thread::CreateWithSocketServer();
  if (slot) {
    if (!name.empty()) thread->SetName(name);
    thread->Start();
    *slot = std::move(thread);
    return;
  }
  thread->SetName("sys-cmd");
  thread->Start();
  sys_command_thread_ = std::move(thread);
}

void SysCommandExec::Stop() {
  g_stopping = true;
  // Nothing waits for the output of a command that has ended; its reply is
  // queued now, before the command threads stop taking posts.
  LingeringOutput::Stop();
  StopCommandThread(sys_command_thread_.get());
  StopCommandThread(sys_command_alternate_thread_.get());
  // The threads have ended: a later start runs commands as usual.
  SetAbandon(false);
  LingeringOutput::Restart();
  g_stopping = false;
}

int SysCommandExec::ShutdownBoundMs() { return g_shutdownBoundMs.load(); }

void SysCommandExec::SetShutdownBoundMsForTesting(int ms) {
  g_shutdownBoundMs = ms > 0 ? ms : kShutdownBoundMs;
}

void SysCommandExec::RunCommand(const std::string& command, uint32_t message_id,
                                rtc::MessageHandler* handler, uint32_t result_message,
                                rtc::Thread* thread, bool runAtShutdown) {
  if (!sys_command_thread_) {
    RTC_LOG(LS_ERROR) << "SysCommandExec::RunCommand thread not created, not runnning command";
    return;
  }
  sys_command_thread_->Post(RTC_FROM_HERE, &sys_command_execute_, message_id,
                            new CommandExecData(command, handler, result_message, thread, false,
                                                runAtShutdown));
}

namespace {

// Without a descriptor for the process (pidfd_open failed), how often the
// wait looks whether it has ended.
constexpr int kEndedPollMs = 20;
// Read per turn of the wait, so that a command writing without pause
// neither keeps the wait from seeing its end nor the shutdown's abandon.
constexpr size_t kReadPerTurnBytes = 64 * 1024;

// Reads what |fd| holds now into |output|, at most about |budget| bytes;
// true once the output has ended.
bool DrainOutput(int fd, std::string* output, size_t budget) {
  return ReadCommandOutput(fd, budget, [output](const char* data, size_t size) {
    AppendCommandOutput(output, data, size);
  });
}

// True once |child| has ended; then |*status| holds its wait status (it has
// been collected).
bool Collect(pid_t child, int* status) {
  for (;;) {
    const pid_t got = waitpid(child, status, WNOHANG);
    if (got == child) return true;
    if (got == 0) return false;
    if (errno == EINTR) continue;
    *status = -1;  // not ours to wait for (SIGCHLD ignored elsewhere)
    return true;
  }
}

// Runs |command| until its own process has ended and returns the output
// read by then, including what is in the pipe at that moment. When the
// output is still open then (a program the command started holds it),
// |*lingering| gets its read end, else -1. The shutdown's abandon ends the
// wait early: status -1, the output kept open.
std::string RunUntilProcessEnd(std::string command, int* exitCode, int* lingering) {
  *lingering = -1;
  command += " 2>&1";
  int fd = -1;
  const pid_t child = startShellCommand(command, &fd);
  if (child < 0) {
    *exitCode = -1;
    return "";
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const int processFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  std::string output;
  bool outputOpen = true;
  int status = -1;
  bool ended = false;
  while (!ended) {
    pollfd fds[3];
    nfds_t count = 0;
    const int abandonAt = static_cast<int>(count);
    fds[count++] = {AbandonFd(), POLLIN, 0};
    int outputAt = -1;
    if (outputOpen) {
      outputAt = static_cast<int>(count);
      fds[count++] = {fd, POLLIN, 0};
    }
    int processAt = -1;
    if (processFd >= 0) {
      processAt = static_cast<int>(count);
      fds[count++] = {processFd, POLLIN, 0};
    }
    if (poll(fds, count, processFd >= 0 ? -1 : kEndedPollMs) < 0 && errno != EINTR) {
      RTC_LOG(LS_ERROR) << "cannot wait for a command, errno " << errno;
      break;
    }
    if (g_abandoning.load() && (fds[abandonAt].revents & POLLIN)) {
      RTC_LOG(LS_WARNING) << "abandoned command: " << command;
      if (processFd >= 0) close(processFd);
      if (outputOpen) LingeringOutput::KeepOpen(fd);
      *exitCode = -1;
      return output;
    }
    if (outputAt >= 0 && fds[outputAt].revents != 0) {
      if (DrainOutput(fd, &output, kReadPerTurnBytes)) {
        close(fd);
        outputOpen = false;
      }
    }
    if (processAt < 0 || fds[processAt].revents != 0) ended = Collect(child, &status);
  }
  if (processFd >= 0) close(processFd);
  // Everything the process itself wrote is in the pipe now (a pipe holds
  // 64 KiB unless made larger): that is taken at once. Others may still be
  // writing, so no more than that and as much again.
  if (outputOpen && DrainOutput(fd, &output, 2 * kReadPerTurnBytes)) {
    close(fd);
    outputOpen = false;
  }
  if (outputOpen) *lingering = fd;
  *exitCode = status;
  return output;
}

// The hook's output for |command| when a test set one; false otherwise.
bool RunHook(const std::string& command, std::string* output, int* exitCode) {
  SysCommandExec::CommandHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (!hook) return false;
  int code = 0;
  *output = hook(command, &code);
  *exitCode = code;
  return true;
}

// The run of one command (logged with its output when |logged|); the reply
// goes to |reply| once the output has ended, now or later (LingeringOutput).
std::string Run(const std::string& command, bool logged, int* exitCode,
                const CommandReplyTarget& reply) {
  if (logged) RTC_LOG(LS_INFO) << "Executing system command: " << command;
  std::string output;
  int status = -1;
  int lingering = -1;
  if (!RunHook(command, &output, &status)) output = RunUntilProcessEnd(command, &status, &lingering);
  if (logged) {
    RTC_LOG(LS_INFO) << "Command output: ";
    RTC_LOG(LS_INFO) << output;
  }
  if (exitCode) *exitCode = status;
  if (lingering >= 0) {
    LingeringOutput::Adopt(lingering, command, output, status, reply);
  } else {
    reply.Deliver(output, status);
  }
  return output;
}

}  // namespace

std::string SysCommandExec::RunCommandInline(const std::string& command, int* exitCode) {
  return Run(command, true, exitCode, CommandReplyTarget());
}

std::string SysCommandExec::GetOutputFromCommand(std::string command, int* exitCode) {
  return Run(command, false, exitCode, CommandReplyTarget());
}

void SysCommandExec::SetCommandHookForTesting(CommandHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

void SysCommandExec::SysCommandHandler::OnMessage(rtc::Message* msg) {
  auto* request = static_cast<CommandExecData*>(msg->pdata);
  if (msg->message_id != MSG_SYS_COMMAND && msg->message_id != MSG_APPLY_DNS) {
    RTC_LOG(LS_ERROR) << "SysCommandHandler received unknown message id " << msg->message_id;
    delete request;
    return;
  }
  CommandReplyTarget reply;
  if (request->Handler()) {
    reply.handler = request->Handler();
    reply.message = request->Message();
    reply.thread = request->Thread() ? request->Thread() : rtc::Thread::Current();
  }
  if (g_abandoning.load() || (g_stopping.load() && !request->RunAtShutdown())) {
    RTC_LOG(LS_INFO) << "shutdown: dropping command " << request->Command();
    reply.Deliver("", -1);
  } else {
    SetRunning(request->Command());
    Run(request->Command(), true, nullptr, reply);
    SetRunning("");
  }
  delete request;
}

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

}  // namespace braidnet
