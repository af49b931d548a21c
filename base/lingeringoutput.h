#ifndef BASE_LINGERINGOUTPUT_H_
#define BASE_LINGERINGOUTPUT_H_

#include <cstddef>
#include <string>

#include "base/commandreply.h"

namespace braidnet {

// A command's turn on the runner ends when its own process has ended, yet a
// program it started may hold its output open long after: xdg-open hands a
// link to the browser, starting one when none runs, and that browser keeps
// the output it inherited for as long as it runs. Reading such an output to
// its end would hold every later command, and the shutdown, behind the
// browser. The runner hands the read end of such an output here instead:
// one thread of its own ("sys-cmd-output") reads every such output, writes
// what comes to the log as lines (each cut at kMaxLineBytes and escaped, a
// bounded number per period, base/lograte.h), and at the output's end delivers the
// command's reply: the wait status of the command's process and the output
// until then (kMaxCommandOutputBytes at most). So a once-only command
// (desktopui/command.h) stays refused while a program it left behind holds
// its output, and later commands run meanwhile. This is the one owner of
// these descriptors.
class LingeringOutput {
 public:
  static constexpr size_t kMaxLineBytes = 1000;

  // Takes |fd|, the read end of the output of |command|, whose process has
  // ended with |status|; |output| is what was read until then. While stopped
  // (at the shutdown), the output is abandoned at once (see Stop).
  static void Adopt(int fd, const std::string& command, std::string output, int status,
                    const CommandReplyTarget& reply);

  // Keeps |fd| open and unread until this process ends: the output of a
  // command abandoned at the shutdown, whose program can go on writing
  // without harm (a closed pipe would end it by SIGPIPE).
  static void KeepOpen(int fd);

  // At the shutdown: ends the reading at once, waiting for no output. Each
  // output still open is abandoned: one line, its reply delivered with what
  // was read and -1, its descriptor kept open (KeepOpen).
  static void Stop();
  // After Stop, for a new start of the runner: outputs are read again.
  static void Restart();

  // How many outputs are being read (tests).
  static size_t OpenCount();
};

}  // namespace braidnet

#endif  // BASE_LINGERINGOUTPUT_H_
