#include "desktopui/command.h"

#include <sys/wait.h>

#include <map>
#include <mutex>
#include <utility>

#include "base/syscommandexec.h"
#include "rtc_base/logging.h"

namespace {

std::map<std::string, bool> g_spawnedCommands;
std::mutex g_spawnedCommandsMutex;

void releaseCommand(const std::string& cmd) {
  RTC_LOG(LS_INFO) << "removing " << cmd;
  std::lock_guard<std::mutex> lock(g_spawnedCommandsMutex);
  g_spawnedCommands.erase(cmd);
}

// One command's reply: takes a finished once-only command out of the set and
// hands the outcome on. It runs on the command thread once the command's
// output has ended: a program the command left behind holding the output
// (base/lingeringoutput.h) keeps a once-only text taken until it lets go.
class SpawnedCommandReply : public rtc::MessageHandler {
 public:
  SpawnedCommandReply(const std::string& cmd, bool restrictToOnce, CommandDoneCallback done)
      : cmd_(cmd), restrictToOnce_(restrictToOnce), done_(std::move(done)) {}
  void OnMessage(rtc::Message* msg) override {
    auto* result = static_cast<braidnet::CommandResultData*>(msg->pdata);
    const int status = result ? result->ExitCode() : -1;
    delete msg->pdata;
    if (restrictToOnce_) releaseCommand(cmd_);
    if (done_) done_(status);
    delete this;
  }

 private:
  std::string cmd_;
  bool restrictToOnce_;
  CommandDoneCallback done_;
};

}  // namespace

bool commandSucceeded(int status) {
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void spawnCommand(const std::string& cmd, commandOptions options, CommandDoneCallback done) {
  if (options.restrictToOnce) {
    std::lock_guard<std::mutex> lock(g_spawnedCommandsMutex);
    if (g_spawnedCommands.count(cmd)) {
      RTC_LOG(LS_INFO) << "already spawned " << cmd;
      return;
    }
    g_spawnedCommands[cmd] = true;
  }
  if (!options.waitForCompletion) {
    rtc::MessageHandler* reply =
        options.restrictToOnce || done
            ? new SpawnedCommandReply(cmd, options.restrictToOnce, std::move(done))
            : nullptr;
    braidnet::SysCommandExec::RunCommand(cmd, braidnet::MSG_SYS_COMMAND, reply, 0, nullptr,
                                         options.runAtShutdown);
    return;
  }
  int status = -1;
  braidnet::SysCommandExec::RunCommandInline(cmd, &status);
  if (options.restrictToOnce) releaseCommand(cmd);
  if (done) done(status);
}
