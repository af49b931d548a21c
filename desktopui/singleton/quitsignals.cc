#include "desktopui/singleton/quitsignals.h"

#include <glib-unix.h>
#include <signal.h>

#include <utility>

#include "rtc_base/logging.h"

namespace {

struct QuitSignal {
  int number;
  const char* name;
  GSource* source;  // while watched
};

// Touched only on the thread that runs the default main context.
QuitSignal quitSignals[] = {
    {SIGTERM, "SIGTERM", nullptr}, {SIGINT, "SIGINT", nullptr}, {SIGHUP, "SIGHUP", nullptr}};
std::function<void()> onQuitSignal;

bool ignored(int number) {
  struct sigaction current = {};
  return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

void setDefaultAction(int number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

gboolean onSignal(gpointer data) {
  const QuitSignal* signal = static_cast<const QuitSignal*>(data);
  RTC_LOG(LS_INFO) << "requested exit by " << signal->name;
  std::function<void()> onQuit = std::move(onQuitSignal);
  stopWatchingQuitSignals();
  if (onQuit) onQuit();
  return G_SOURCE_REMOVE;
}

}  // namespace

void watchQuitSignals(std::function<void()> onQuit) {
  onQuitSignal = std::move(onQuit);
  for (QuitSignal& signal : quitSignals) {
    if (signal.source) continue;
    if (ignored(signal.number)) {
      RTC_LOG(LS_INFO) << signal.name << " is ignored in this process and stays so";
      continue;
    }
    signal.source = g_unix_signal_source_new(signal.number);
    g_source_set_callback(signal.source, onSignal, &signal, nullptr);
    g_source_attach(signal.source, nullptr);
  }
}

void stopWatchingQuitSignals() {
  onQuitSignal = nullptr;
  for (QuitSignal& signal : quitSignals) {
    if (!signal.source) continue;
    g_source_destroy(signal.source);
    g_source_unref(signal.source);
    signal.source = nullptr;
    // GLib puts the default action back once a source is gone; the one being
    // dispatched is gone only after its callback, so it is put back here.
    setDefaultAction(signal.number);
  }
}
