#ifndef DESKTOPUI_SINGLETON_QUITSIGNALS_H_
#define DESKTOPUI_SINGLETON_QUITSIGNALS_H_

#include <functional>

// SIGTERM (the session's logout), SIGINT (Ctrl-C) and SIGHUP (a closed
// terminal) as requests to quit. They are seen on the GLib default main
// context: the handler that GLib installs only notes the signal, and
// |onQuit| runs later on the thread that runs that context. A signal
// ignored when the watch starts (nohup, a background job of a script) is
// left ignored. A second call while watching replaces |onQuit|.
// Both functions: the thread that runs the default main context only.
void watchQuitSignals(std::function<void()> onQuit);

// Ends the watch: from here on each of the signals taken over has its
// default action again and ends the process at once. The first signal seen
// ends the watch before its |onQuit| runs, so a second one during the
// shutdown that follows ends the process. Does nothing when not watching.
void stopWatchingQuitSignals();

#endif  // DESKTOPUI_SINGLETON_QUITSIGNALS_H_
