#include "desktopui/singleton/quitsignals.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <utility>

#include "rtc_base/logging.h"

namespace {

enum class Taken { kNo, kYes, kIgnored };

struct QuitSignal {
  int number;
  const char* name;
  Taken taken;
  std::atomic<bool> noted;  // logged once while held
};

QuitSignal quitSignals[] = {{SIGTERM, "SIGTERM", Taken::kNo, {false}},
                            {SIGINT, "SIGINT", Taken::kNo, {false}},
                            {SIGHUP, "SIGHUP", Taken::kNo, {false}}};

// Set by the first signal, or by holdQuitSignals: from then on a signal
// no longer asks to quit.
std::atomic<bool> held{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler needs a lock-free flag");
// The handler writes one byte a signal: its number, with kAsksToQuit set
// for the first one. Both ends are non-blocking: a full pipe drops notes.
int notes[2] = {-1, -1};
constexpr unsigned char kAsksToQuit = 0x80;
// The read end on the default main context while watching; with the
// callback, touched only on the thread that runs that context.
GSource* watch = nullptr;
std::function<void()> onQuitSignal;

bool ignored(int number) {
  struct sigaction current = {};
  return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

void setAction(int number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
}

// Async-signal-safe only.
void onSignal(int number) {
  const int savedErrno = errno;
  const bool first = !held.exchange(true);
  if (!first && number == SIGINT) {
    // Blocked while its handler runs: it ends the process as this returns.
    setAction(SIGINT, SIG_DFL);
    raise(SIGINT);
  } else {
    const unsigned char note = static_cast<unsigned char>(number) | (first ? kAsksToQuit : 0);
    ssize_t written = write(notes[1], &note, 1);
    static_cast<void>(written);
  }
  errno = savedErrno;
}

QuitSignal* signalOf(unsigned char note) {
  for (QuitSignal& signal : quitSignals) {
    if (signal.number == (note & ~kAsksToQuit)) return &signal;
  }
  return nullptr;
}

void take(unsigned char note) {
  QuitSignal* signal = signalOf(note);
  if (!signal) return;
  if ((note & kAsksToQuit) && onQuitSignal) {
    RTC_LOG(LS_INFO) << "requested exit by " << signal->name;
    std::function<void()> onQuit = std::move(onQuitSignal);
    onQuitSignal = nullptr;
    onQuit();
    return;
  }
  if (!signal->noted.exchange(true)) {
    RTC_LOG(LS_INFO) << signal->name << " during the shutdown: ignored, the shutdown goes on";
  }
}

void readNotes() {
  if (notes[0] < 0) return;
  unsigned char buffer[32];
  ssize_t n;
  while ((n = read(notes[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
  }
}

gboolean onNotes(gint, GIOCondition, gpointer) {
  readNotes();
  return G_SOURCE_CONTINUE;
}

void endWatch() {
  onQuitSignal = nullptr;
  if (!watch) return;
  g_source_destroy(watch);
  g_source_unref(watch);
  watch = nullptr;
}

// Ends the watch and the hold, puts back the default action of each signal
// taken and empties the pipe; returns the first signal it held, or 0.
int giveBackDefaultActions() {
  endWatch();
  for (QuitSignal& signal : quitSignals) {
    if (signal.taken == Taken::kYes) setAction(signal.number, SIG_DFL);
    signal.taken = Taken::kNo;
    signal.noted = false;
  }
  int first = 0;
  unsigned char buffer[32];
  ssize_t n;
  while (notes[0] >= 0 && (n = read(notes[0], buffer, sizeof buffer)) > 0) {
    if (!first) first = buffer[0] & ~kAsksToQuit;
  }
  held = false;
  return first;
}

}  // namespace

void takeQuitSignals() {
  if (notes[0] < 0 && pipe2(notes, O_CLOEXEC | O_NONBLOCK) != 0) {
    RTC_LOG(LS_ERROR) << "no pipe for the quit signals (errno " << errno
                      << "): they keep their default action";
    notes[0] = notes[1] = -1;
    return;
  }
  for (QuitSignal& signal : quitSignals) {
    if (signal.taken != Taken::kNo) continue;
    if (ignored(signal.number)) {
      RTC_LOG(LS_INFO) << signal.name << " is ignored in this process and stays so";
      signal.taken = Taken::kIgnored;
      continue;
    }
    setAction(signal.number, onSignal);
    signal.taken = Taken::kYes;
  }
}

void watchQuitSignals(std::function<void()> onQuit) {
  takeQuitSignals();
  if (notes[0] < 0) return;
  onQuitSignal = std::move(onQuit);
  if (watch) return;
  watch = g_unix_fd_source_new(notes[0], G_IO_IN);
  g_source_set_callback(watch, G_SOURCE_FUNC(onNotes), nullptr, nullptr);
  g_source_attach(watch, nullptr);
}

void holdQuitSignals() {
  held = true;
  endWatch();
}

int heldQuitSignalsFd() { return notes[0]; }

void noteHeldQuitSignals() { readNotes(); }

void stopWatchingQuitSignals() {
  // What was noted is dropped.
  giveBackDefaultActions();
}

void releaseQuitSignals() {
  const int noted = giveBackDefaultActions();
  if (noted) raise(noted);
}
