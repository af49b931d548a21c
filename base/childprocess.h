#ifndef BASE_CHILDPROCESS_H_
#define BASE_CHILDPROCESS_H_

#include <sys/types.h>

#include <string>

namespace braidnet {

// The one way this program starts another. A plain fork() copies the whole
// process's page tables (the web engine's make them large, so a start took
// several times what it takes a small program) and runs every atfork
// handler of every library in the child. The child here shares this
// process's memory instead and this thread waits until it has started its
// program, as posix_spawn does; so it runs system calls only, and writes
// nothing of ours but the one result it reports. Before its program runs
// it gets what this program was started with, not what this program made
// of it:
// - every signal handler back to its default (SIGPIPE too, which this
//   program ignores; others ignored stay so), before any signal is
//   unblocked, so no handler of ours ever runs in it;
// - the signal mask this program started with (the quit signals are
//   blocked here, base/quitsignalmask.h);
// - the soft limit of open descriptors this program started with (raised
//   here, base/descriptorlimit.h);
// - no descriptor but 0, 1 and 2.

// Starts "/bin/sh -c |command|" with its standard output on a pipe, whose
// read end (close-on-exec) is put in |*outputFd|, and standard input and
// error as this program has them. Returns the child's pid (to wait for),
// or -1 (logged) when it could not be started.
pid_t startShellCommand(const std::string& command, int* outputFd);

}  // namespace braidnet

#endif  // BASE_CHILDPROCESS_H_
