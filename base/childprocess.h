#ifndef BASE_CHILDPROCESS_H_
#define BASE_CHILDPROCESS_H_

#include <sys/types.h>

#include <string>

namespace braidnet {

// What every program this one starts gets between fork and exec, so that it
// starts as this program was started: the soft limit of open descriptors
// this program found (RaiseDescriptorLimit raises it for itself alone) and
// the signal mask it started with (the quit signals are blocked here).
// Every place that starts a program calls it in the child: a fork of our
// own before exec, GLib's spawn functions as their child_setup (its form
// fits GSpawnChildSetupFunc; pass no user data), after the child's signal
// handlers are back to their defaults and its signal mask is the calling
// thread's. It makes system calls only, so it is safe in the child of a
// program with threads.
void setUpChildBeforeExec(void* unused = nullptr);

// Starts "/bin/sh -c |command|" with its standard output on a pipe, whose
// read end (close-on-exec) is put in |*outputFd|, and everything else as
// this program has it, the child set up by setUpChildBeforeExec. Returns the
// child's pid (to wait for), or -1 when it could not be started.
pid_t startShellCommand(const std::string& command, int* outputFd);

}  // namespace braidnet

#endif  // BASE_CHILDPROCESS_H_
