#ifndef DESKTOPUI_LINUXUPDATER_H_
#define DESKTOPUI_LINUXUPDATER_H_

#include <gtk/gtk.h>

#include <string>

// braidnet_updater: upgrades the installed packages through pkexec and apt,
// then starts the desktop application again.

extern const char kUpdaterLogName[];
extern const char kUpdaterWindowTitle[];
constexpr int kUpdaterWindowWidth = 400;
constexpr int kUpdaterWindowHeight = 200;
extern const char kUpdatingText[];
extern const char kRelaunchingText[];
extern const char kUpdatedText[];
extern const char kUpdateFailedText[];
extern const char kUpdateCommand[];
// The file in the log directory that a running update holds locked.
extern const char kUpdaterLockName[];

// The installed desktop application, started without arguments.
std::string relaunchCommand();
// The shell text that starts it in the background with its output away from
// the updater, so that the command ends once the program has started.
std::string relaunchShellCommand();

struct UpdaterWindow {
  GtkWidget* window;
  GtkWidget* label;  // the window's only child
};

// Builds and shows the status window. It can't be closed: the worker keeps
// changing its label until the main loop ends.
UpdaterWindow createUpdaterWindow();

// The worker: runs the upgrade here, queues the relaunch on the command
// thread, and hands the label changes and the quit request to the GTK main
// loop, in that order.
void runUpdate(GtkLabel* label);

// The detached process: logs into |logDirectory|, takes the update lock
// there (returning 0 at once when another update holds it), shows the
// window, runs the worker and the main loop, closes the window and returns 0
// once the relaunch has been started.
int runDetachedUpdater(int argc, char** argv, const std::string& logDirectory);

// The program: forks; the starting process returns 0 at once and the child,
// in a session of its own and with its output sent to /dev/null (its lines
// go to its log), does the update.
int linuxUpdaterMain(int argc, char** argv);

#endif  // DESKTOPUI_LINUXUPDATER_H_
