#ifndef DESKTOPUI_SINGLETON_GTKSINGLETONAPP_H_
#define DESKTOPUI_SINGLETON_GTKSINGLETONAPP_H_

#include <gtk/gtk.h>

#include <cstdint>
#include <string>

#include "desktopui/singleton/isingletonapp.h"

// The single-instance application on a GtkApplication: registering the
// application identifier on the session bus makes the first process the
// primary, and later processes forward their command lines to it. In the
// primary, the first of SIGTERM, SIGINT and SIGHUP quits the main loop as
// "exit" does; once it has ended, the signals are held for the shutdown
// that follows (quitsignals.h).
class GtkSingletonApp : public ISingletonApp {
 public:
  // An empty id makes an application without one (not unique).
  explicit GtkSingletonApp(const std::string& applicationId);
  ~GtkSingletonApp() override;

  int Run(int argc, char** argv) override;
  void Quit() override;

  GtkApplication* GetApplication() const { return application; }
  // The GtkApplication of the process-wide instance while one is alive
  // (owned by it), or null; never makes an instance.
  static GtkApplication* GetInstanceApplication();

 private:
  static void OnActivate(GApplication* gapp, gpointer self);
  static int OnCommandLine(GApplication* gapp, GApplicationCommandLine* commandLine, gpointer self);
  static void OnStartup(GApplication* gapp, gpointer self);

  GtkApplication* application = nullptr;
  // The show mode of the last command line; the bare "activate" uses it.
  int32_t mode = 1;
  // This instance watches the quit signals (it is the primary, running).
  bool watchingSignals = false;
};

#endif  // DESKTOPUI_SINGLETON_GTKSINGLETONAPP_H_
