#ifndef DESKTOPUI_COMMAND_H_
#define DESKTOPUI_COMMAND_H_

#include <string>

struct commandOptions {
  bool waitForCompletion = false;  // run on the caller's thread and wait
  bool restrictToOnce = false;     // refuse a command text that is still running
};

// Starts a shell command on the command thread (its output goes to the log)
// or, with waitForCompletion, runs it here. Parts of |cmd| that come from
// outside must be quoted with braidnet::shellQuote().
void spawnCommand(const std::string& cmd, commandOptions options);

#endif  // DESKTOPUI_COMMAND_H_
