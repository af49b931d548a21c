#include "desktopui/command.h"

#include <map>
#include <mutex>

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

// Takes a finished once-only command out of the set. Its reply message is
// queued on the command thread behind the command itself.
class RestrictToOnceCleanup : public rtc::MessageHandler {
 public:
  explicit RestrictToOnceCleanup(const std::string& cmd) : cmd_(cmd) {}
  void OnMessage(rtc::Message* msg) override {
    releaseCommand(cmd_);
    delete msg->pdata;
    delete this;
  }

 private:
  std::string cmd_;
};

}  // namespace

void spawnCommand(const std::string& cmd, commandOptions options) {
  if (options.restrictToOnce) {
    std::lock_guard<std::mutex> lock(g_spawnedCommandsMutex);
    if (g_spawnedCommands.count(cmd)) {
      RTC_LOG(LS_INFO) << "already spawned " << cmd;
      return;
    }
    g_spawnedCommands[cmd] = true;
  }
  if (!options.waitForCompletion) {
    rtc::MessageHandler* cleanup =
        options.restrictToOnce ? new RestrictToOnceCleanup(cmd) : nullptr;
    braidnet::SysCommandExec::RunCommand(cmd, braidnet::MSG_SYS_COMMAND, cleanup, 0, nullptr);
    return;
  }
  braidnet::SysCommandExec::RunCommandInline(cmd, nullptr);
  if (options.restrictToOnce) releaseCommand(cmd);
}
