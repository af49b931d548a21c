#ifndef BASE_SYSCOMMANDEXEC_H_
#define BASE_SYSCOMMANDEXEC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtc_base/message_handler.h"
#include "rtc_base/thread.h"

namespace braidnet {

enum braidnet_syscommand_msg : uint32_t {
  MSG_SYS_COMMAND = 1,
  MSG_APPLY_DNS = 2,
};

// Message data holding one text; its receiver deletes it.
class StringMessageData : public rtc::MessageData {
 public:
  explicit StringMessageData(const std::string& data) : data_(data) {}
  std::string GetData() const { return data_; }

 private:
  std::string data_;
};

// The reply of a command: its output, and its wait status (-1 when it could
// not be started, was dropped at shutdown or abandoned there).
class CommandResultData : public StringMessageData {
 public:
  CommandResultData(const std::string& output, int exitCode)
      : StringMessageData(output), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// Runs shell commands (errors merged into the output) one after another on
// the "sys-cmd" thread and posts each output back, or runs one on the
// caller's thread. A command's turn ends when its own process (the shell)
// has ended, with the output it wrote; should a program it started still
// hold the output open, LingeringOutput (base/lingeringoutput.h) reads the
// rest into the log and posts the reply once the output ends, while later
// commands run. Command texts are shell text: build any part that comes
// from outside with shellQuote().
class SysCommandExec {
 public:
  class CommandExecData : public rtc::MessageData {
   public:
    CommandExecData(const std::string& command, rtc::MessageHandler* handler,
                    uint32_t message, rtc::Thread* thread, bool quit,
                    bool runAtShutdown = false)
        : command_(command), handler_(handler), message_(message), thread_(thread), quit_(quit),
          runAtShutdown_(runAtShutdown) {}
    const std::string& Command() const { return command_; }
    rtc::MessageHandler* Handler() const { return handler_; }
    uint32_t Message() const { return message_; }
    rtc::Thread* Thread() const { return thread_; }
    bool Quit() const { return quit_; }
    bool RunAtShutdown() const { return runAtShutdown_; }

   private:
    std::string command_;
    rtc::MessageHandler* handler_;
    uint32_t message_;
    rtc::Thread* thread_;
    bool quit_;
    bool runAtShutdown_;
  };

  class SysCommandHandler : public rtc::MessageHandler {
   public:
    void OnMessage(rtc::Message* msg) override;
  };

  // Makes and starts a command thread: into |slot| (named |name| when not
  // empty), or, with no slot, the default thread "sys-cmd".
  static void Start(std::unique_ptr<rtc::Thread>* slot, const std::string& name);
  // Ends both threads at shutdown without waiting on a command without
  // bound: outputs still open after their commands ended are abandoned at
  // once (LingeringOutput::Stop); commands still queued are dropped (one
  // log line each) except those queued with |runAtShutdown|, which still
  // run, as does the one running, for up to ShutdownBoundMs() in all. After
  // that the command still running is abandoned: logged, no longer read and
  // left to end on its own.
  static void Stop();
  static constexpr int kShutdownBoundMs = 5000;
  static int ShutdownBoundMs();
  static void SetShutdownBoundMsForTesting(int ms);

  // Queues |command| on "sys-cmd"; its reply (a CommandResultData) goes to
  // |handler| on |thread| (null: "sys-cmd" itself) once its output has
  // ended.
  static void RunCommand(const std::string& command, uint32_t message_id,
                         rtc::MessageHandler* handler, uint32_t result_message,
                         rtc::Thread* thread, bool runAtShutdown = false);
  // Run |command| on the caller's thread, until its own process has ended:
  // they return the output read by then and give its wait status. What a
  // program it left behind writes later only goes to the log; a caller
  // never waits for such a program. RunCommandInline logs the command and
  // its output.
  static std::string RunCommandInline(const std::string& command, int* exitCode);
  static std::string GetOutputFromCommand(std::string command, int* exitCode);

  // Tests: every command text goes to |hook| instead of the shell; the hook
  // returns the output and sets the exit code. An empty function restores
  // the shell.
  using CommandHook = std::function<std::string(const std::string& command, int* exitCode)>;
  static void SetCommandHookForTesting(CommandHook hook);

  static rtc::Thread* CommandThread() { return sys_command_thread_.get(); }

 private:
  static SysCommandHandler sys_command_execute_;
  static std::unique_ptr<rtc::Thread> sys_command_thread_;
  static std::unique_ptr<rtc::Thread> sys_command_alternate_thread_;
};

// One shell word that the shell takes literally, whatever |text| holds.
std::string shellQuote(const std::string& text);

}  // namespace braidnet

#endif  // BASE_SYSCOMMANDEXEC_H_
