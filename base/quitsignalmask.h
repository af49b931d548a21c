#ifndef BASE_QUITSIGNALMASK_H_
#define BASE_QUITSIGNALMASK_H_

#include <signal.h>

namespace braidnet {

// SIGTERM (a logout), SIGINT (Ctrl-C) and SIGHUP (a closed terminal), the
// signals that ask the program to quit, are blocked in every thread from
// the first moment of main and taken from a descriptor on one thread at a
// time (desktopui/singleton/quitsignals.h): a signal sent to the process
// goes to any thread that does not block it, and two sent back to back
// could otherwise be taken on two threads at once, in either order.

// The three of them.
sigset_t QuitSignalSet();

// Blocks them in the calling thread, and so in every thread it starts from
// then on; the first call keeps the mask it found for the children. Before
// any thread exists: a thread started before keeps them unblocked, and the
// first signal could end the process there by its default action. A signal
// that comes meanwhile waits, pending, until it is taken.
void BlockQuitSignals();

// The mask the first BlockQuitSignals found (the calling thread's before
// any has run), for code loaded later that has its own copy of these
// functions.
sigset_t QuitSignalsStartMask();

// In such code (the application module a program loads once it has
// blocked these signals): keeps `mask` as the mask found, as if its own
// first BlockQuitSignals had found it, and blocks them in the calling
// thread.
void KeepStartMask(const sigset_t& mask);

// Has BlockQuitSignals run as the program is loaded, before main and before
// the start-up code of any library it links (the web engine's start a
// thread of their own then). In one file of an executable, at namespace
// scope.
#define BRAIDNET_BLOCK_QUIT_SIGNALS_AT_LOAD()                                      \
  __attribute__((section(".preinit_array"), used)) void (*const                  \
      braidnetBlockQuitSignalsAtLoad)(int, char**, char**) = [](int, char**, char**) { \
    braidnet::BlockQuitSignals();                                                  \
  }

// From now on every program this process starts (base/childprocess.h)
// gets the quit signals unblocked: the mask BlockQuitSignals found, or, when
// they were never blocked here, the mask of now without them. A blocked
// mask survives exec, and a program that blocks these signals unknowingly
// cannot be ended by them. Nothing is done inside fork(): a handler run
// there would unblock signals in the child before its handlers are back to
// their defaults. A child started by a library through posix_spawn (GLib,
// and so the web engine's helper processes) keeps the mask of the thread
// that started it. Once is enough.
void UnblockQuitSignalsInChildren();

}  // namespace braidnet

#endif  // BASE_QUITSIGNALMASK_H_
