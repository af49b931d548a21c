#ifndef DESKTOPUI_SINGLETON_QUITSIGNALS_H_
#define DESKTOPUI_SINGLETON_QUITSIGNALS_H_

#include <functional>

// SIGTERM (the session's logout), SIGINT (Ctrl-C) and SIGHUP (a closed
// terminal) as requests to quit. The first one of them asks to quit; from
// then on the process is shutting down, and so it is once the shutdown is
// held (holdQuitSignals) without any signal:
// - SIGINT ends the process at once (a person pressing Ctrl-C again);
// - SIGTERM and SIGHUP are noted and ignored: a desktop sends them in
//   bunches (a closed terminal's hangup is passed on more than once, a
//   logout sends SIGTERM while the terminal closes), and none of them may
//   cut the shutdown short.
// Our handler only notes the signal in a pipe; what it noted is read on
// the GLib default main context while it runs (the first one's |onQuit| runs
// there), and by noteHeldQuitSignals during the shutdown that follows. A
// signal ignored when the handlers are installed (nohup, a background job
// of a script) is left ignored.

// Installs the handlers, if not yet installed. A signal that comes before
// the watch below runs is kept for it. Any thread; before other threads
// exist, so that none is left with the signals blocked.
void takeQuitSignals();

// Takes the signals (as above) and has the first of them run |onQuit| on the
// thread that runs the default main context. A second call while watching
// replaces |onQuit|. That thread only.
void watchQuitSignals(std::function<void()> onQuit);

// The shutdown has begun (the main loop has ended): the watch on the main
// context ends, the signals are held as described above for the rest of the
// process's life. That thread only.
void holdQuitSignals();

// The pipe's end that turns readable when a signal was noted while held, or
// -1 when the signals were never taken.
int heldQuitSignalsFd();

// Reads what the handlers noted while held and logs each signal the first
// time it comes: "SIGTERM during the shutdown: ignored, the shutdown goes
// on". A SIGINT read here ends the process at once. One thread at a time.
void noteHeldQuitSignals();

// Puts the default action back for each signal taken and forgets all that
// was noted: the signals end the process at once again. The thread that
// runs the default main context only.
void stopWatchingQuitSignals();

// The same for a process that took the signals early and then turns out
// not to be the one to watch them (a later start, which only hands its
// command line over): a signal noted meanwhile ends the process now by its
// default action, as it would have without the early take.
void releaseQuitSignals();

#endif  // DESKTOPUI_SINGLETON_QUITSIGNALS_H_
