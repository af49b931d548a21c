#ifndef DESKTOPUI_COMMAND_H_
#define DESKTOPUI_COMMAND_H_

#include <functional>
#include <string>

struct commandOptions {
  // Run on the caller's thread and wait until the command's own process has
  // ended (not for a program it left behind).
  bool waitForCompletion = false;
  // Refuse a command text that is still running: queued, running, or, when
  // not waited for, its output still held open by a program it started.
  bool restrictToOnce = false;
  // Still run when queued before the shutdown (within its bound, see
  // braidnet::SysCommandExec::Stop); other queued commands are dropped then.
  bool runAtShutdown = false;
};

// Receives a finished command's wait status (-1: not started, or dropped or
// abandoned at shutdown). For a command on the command thread it runs there.
using CommandDoneCallback = std::function<void(int status)>;

// Starts a shell command on the command thread (its output goes to the log)
// or, with waitForCompletion, runs it here. Parts of |cmd| that come from
// outside must be quoted with braidnet::shellQuote(). |done|, when given,
// gets the outcome; it is not called for a refused once-only command.
void spawnCommand(const std::string& cmd, commandOptions options,
                  CommandDoneCallback done = nullptr);

// True for the wait status of a command that exited with status 0.
bool commandSucceeded(int status);

#endif  // DESKTOPUI_COMMAND_H_
