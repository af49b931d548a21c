#include "base/syscommandexec.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/childprocess.h"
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
    rtc::Event drained;
    thread->PostTask(RTC_FROM_HERE, [&drained] { drained.Set(); });
    thread->Quit();
    if (!drained.Wait(bound)) {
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
  StopCommandThread(sys_command_thread_.get());
  StopCommandThread(sys_command_alternate_thread_.get());
  // The threads have ended: a later start runs commands as usual.
  SetAbandon(false);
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

std::string SysCommandExec::RunCommandInline(const std::string& command, int* exitCode) {
  RTC_LOG(LS_INFO) << "Executing system command: " << command;
  const std::string output = GetOutputFromCommand(command, exitCode);
  RTC_LOG(LS_INFO) << "Command output: ";
  RTC_LOG(LS_INFO) << output;
  return output;
}

std::string SysCommandExec::GetOutputFromCommand(std::string command, int* exitCode) {
  CommandHook hook;
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    hook = Hook();
  }
  if (hook) {
    int code = 0;
    std::string output = hook(command, &code);
    if (exitCode) *exitCode = code;
    return output;
  }
  command += " 2>&1";
  // The pipe is close-on-exec, so later commands don't inherit it.
  int fd = -1;
  const pid_t child = startShellCommand(command, &fd);
  if (child < 0) {
    if (exitCode) *exitCode = -1;
    return "";
  }
  // Read until the end of the output, unless the shutdown abandons the
  // command: then the pipe is left open (so the command can still write
  // without harm) until this process ends, and nobody waits for it.
  std::string output;
  char buffer[1024];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {AbandonFd(), POLLIN, 0}};
    const int ready = poll(fds, AbandonFd() >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (g_abandoning.load() && (fds[1].revents & POLLIN)) {
      RTC_LOG(LS_WARNING) << "abandoned command: " << command;
      if (exitCode) *exitCode = -1;
      return output;
    }
    if (fds[0].revents == 0) continue;
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  int status = -1;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      status = -1;
      break;
    }
  }
  if (exitCode) *exitCode = status;
  return output;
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
  std::string output;
  int exitCode = -1;
  if (g_abandoning.load() || (g_stopping.load() && !request->RunAtShutdown())) {
    RTC_LOG(LS_INFO) << "shutdown: dropping command " << request->Command();
  } else {
    SetRunning(request->Command());
    output = RunCommandInline(request->Command(), &exitCode);
    SetRunning("");
  }
  if (request->Handler()) {
    rtc::Thread* target = request->Thread() ? request->Thread() : rtc::Thread::Current();
    auto* reply = new CommandResultData(output, exitCode);
    if (target == rtc::Thread::Current() && target->IsQuitting()) {
      // A quitting thread takes no posts: hand the reply over here, so
      // that its receiver still runs (and frees what it owns).
      rtc::Message message{request->Handler(), request->Message(), reply, RTC_FROM_HERE};
      request->Handler()->OnMessage(&message);
    } else {
      target->Post(RTC_FROM_HERE, request->Handler(), request->Message(), reply);
    }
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
