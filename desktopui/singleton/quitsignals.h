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
// They are blocked in every thread from the first moment of main
// (base/quitsignalmask.h) and read from one descriptor, by one thread at a
// time: on the GLib default main context while it runs (the first one's
// |onQuit| runs there), then by noteHeldQuitSignals during the shutdown that
// follows. So they are taken in the order they are read, whichever thread
// they were sent to. Signals read together were pending together, in an
// order nobody knows: none of those read with the first one counts as
// having come after it. A signal ignored when they are taken (nohup, a
// background job of a script) is left ignored, and unblocked.

// Takes the signals, if not yet taken: one that comes before the watch
// below runs waits for it. From here on, each program the process starts
// (base/childprocess.h) starts with them unblocked. Any thread; the one
// that blocked them first.
void takeQuitSignals();

// Takes the signals (as above) and has the first of them run |onQuit| on the
// thread that runs the default main context. A second call while watching
// replaces |onQuit|. That thread only.
void watchQuitSignals(std::function<void()> onQuit);

// The shutdown has begun (the main loop has ended): the watch on the main
// context ends, the signals are held as described above for the rest of the
// process's life; one already pending is read now. That thread only.
void holdQuitSignals();

// The descriptor that turns readable when a signal waits to be read, or -1
// when the signals were never taken.
int heldQuitSignalsFd();

// Reads the signals that came while held and logs each the first time it
// comes: "SIGTERM during the shutdown: ignored, the shutdown goes on". A
// SIGINT read here ends the process at once. One thread at a time.
void noteHeldQuitSignals();

// Drops what is pending and unblocks the signals taken, on this thread: they
// end the process at once again (every other thread still blocks them). The
// thread that runs the default main context only.
void stopWatchingQuitSignals();

// The same for a process that took the signals early and then turns out
// not to be the one to watch them (a later start, which only hands its
// command line over): a signal pending meanwhile ends the process now by its
// default action, as it would have without the early take.
void releaseQuitSignals();

#endif  // DESKTOPUI_SINGLETON_QUITSIGNALS_H_
