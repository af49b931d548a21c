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

// The installed desktop application, started without arguments.
std::string relaunchCommand();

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

// The detached process: logs into |logDirectory|, shows the window, runs the
// worker and the main loop, and returns 0 once the command thread has run the
// relaunch to its end.
int runDetachedUpdater(int argc, char** argv, const std::string& logDirectory);

// The program: forks; the starting process returns 0 at once and the child,
// in a session of its own, does the update.
int linuxUpdaterMain(int argc, char** argv);

#endif  // DESKTOPUI_LINUXUPDATER_H_
