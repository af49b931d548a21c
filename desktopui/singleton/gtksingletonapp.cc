#include "desktopui/singleton/gtksingletonapp.h"

#include <memory>

#include "desktopui/singleton/appcommandline.h"
#include "desktopui/singleton/displayloss.h"
#include "desktopui/singleton/quitsignals.h"

GtkSingletonApp::GtkSingletonApp(const std::string& applicationId) {
  if (!applicationId.empty()) g_set_prgname(applicationId.c_str());
  application = gtk_application_new(applicationId.empty() ? nullptr : applicationId.c_str(),
                                    G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(application, "activate", G_CALLBACK(OnActivate), this);
  g_signal_connect(application, "command-line", G_CALLBACK(OnCommandLine), this);
  g_signal_connect(application, "startup", G_CALLBACK(OnStartup), this);
}

GtkSingletonApp::~GtkSingletonApp() {
  // The quit signals stay held: the shutdown that released us goes on.
  // Windows may still hold the application: make sure no signal reaches us.
  g_signal_handlers_disconnect_by_data(application, this);
  g_object_unref(application);
}

int GtkSingletonApp::Run(int argc, char** argv) {
  GApplication* gapp = G_APPLICATION(application);
  // Registering first tells a later start that it is one before it hands
  // its command line over: it gives back the quit signals that the program
  // may have taken early. The primary starts watching them at its start-up,
  // during the registration. The run tries a failed registration again and
  // reports it.
  GError* error = nullptr;
  const bool registered = g_application_register(gapp, nullptr, &error);
  g_clear_error(&error);
  if (!registered || g_application_get_is_remote(gapp)) releaseQuitSignals();
  const int result = g_application_run(gapp, argc, argv);
  // The shutdown begins, however the loop ended: from here a signal no
  // longer asks to quit, and only SIGINT ends the process at once; the
  // display may go away meanwhile (a logout).
  if (watchingSignals) {
    watchingSignals = false;
    holdQuitSignals();
    logDisplayLossDuringShutdown();
  }
  return result;
}

void GtkSingletonApp::Quit() { g_application_quit(G_APPLICATION(application)); }

GtkApplication* GtkSingletonApp::GetInstanceApplication() {
  // Never makes an instance: one made here would die on return and leave
  // the caller a freed application. The live instance's owner keeps it.
  auto app = std::dynamic_pointer_cast<GtkSingletonApp>(ISingletonApp::GetLiveInstance());
  return app ? app->GetApplication() : nullptr;
}

void GtkSingletonApp::OnStartup(GApplication* gapp, gpointer self) {
  // Only the primary instance starts up: a later start hands its command
  // line over and ends as before, without the watch.
  auto* app = static_cast<GtkSingletonApp*>(self);
  app->watchingSignals = true;
  watchQuitSignals([app] { app->Quit(); });
}

void GtkSingletonApp::OnActivate(GApplication* gapp, gpointer self) {
  auto* app = static_cast<GtkSingletonApp*>(self);
  app->Activate(app->mode);
}

int GtkSingletonApp::OnCommandLine(GApplication* gapp, GApplicationCommandLine* commandLine,
                                   gpointer self) {
  auto* app = static_cast<GtkSingletonApp*>(self);
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &argc);
  bool exitRequested = false;
  int32_t mode = 1;
  std::string link;
  parseAppArguments(argc, argv, exitRequested, mode, link);
  g_strfreev(argv);
  if (exitRequested) {
    app->Quit();
    return 0;
  }
  app->mode = mode;
  app->Activate(mode);
  if (!link.empty()) app->Open(link);
  // Keeps the application running while it has no window.
  g_application_hold(gapp);
  return 0;
}
