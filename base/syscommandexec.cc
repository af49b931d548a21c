#include "base/syscommandexec.h"

#include <stdio.h>

#include <mutex>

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
  if (sys_command_thread_) sys_command_thread_->Stop();
  if (sys_command_alternate_thread_) sys_command_alternate_thread_->Stop();
}

void SysCommandExec::RunCommand(const std::string& command, uint32_t message_id,
                                rtc::MessageHandler* handler, uint32_t result_message,
                                rtc::Thread* thread) {
  if (!sys_command_thread_) {
    RTC_LOG(LS_ERROR) << "SysCommandExec::RunCommand thread not created, not runnning command";
    return;
  }
  sys_command_thread_->Post(RTC_FROM_HERE, &sys_command_execute_, message_id,
                            new CommandExecData(command, handler, result_message, thread, false));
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
  // "e": the pipe is close-on-exec, so later commands don't inherit it.
  FILE* pipe = popen(command.c_str(), "re");
  if (!pipe) {
    if (exitCode) *exitCode = -1;
    return "";
  }
  std::string output;
  char buffer[1024];
  while (fgets(buffer, sizeof(buffer), pipe)) output += buffer;
  const int status = pclose(pipe);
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
  const std::string output = RunCommandInline(request->Command(), nullptr);
  if (request->Handler()) {
    rtc::Thread* target = request->Thread() ? request->Thread() : rtc::Thread::Current();
    target->Post(RTC_FROM_HERE, request->Handler(), request->Message(),
                 new StringMessageData(output));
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
