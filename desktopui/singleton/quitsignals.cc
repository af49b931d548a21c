#include "desktopui/singleton/quitsignals.h"

#include <errno.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/quitsignalmask.h"
#include "rtc_base/logging.h"

namespace {

enum class Taken { kNo, kYes, kIgnored };

struct QuitSignal {
  int number;
  const char* name;
  Taken taken;
  bool noted;  // logged once during the shutdown
};

QuitSignal quitSignals[] = {{SIGTERM, "SIGTERM", Taken::kNo, false},
                            {SIGINT, "SIGINT", Taken::kNo, false},
                            {SIGHUP, "SIGHUP", Taken::kNo, false}};

// Set by the first signal read, or by holdQuitSignals: the shutdown has
// begun, and a signal read from then on no longer asks to quit.
std::atomic<bool> held{false};
// The taken signals, readable one reader at a time; non-blocking.
int signals = -1;
// The descriptor on the default main context while watching; with the
// callback, touched only on the thread that runs that context.
GSource* watch = nullptr;
std::function<void()> onQuitSignal;

bool ignored(int number) {
  struct sigaction current = {};
  return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

QuitSignal* signalOf(uint32_t number) {
  for (QuitSignal& signal : quitSignals) {
    if (static_cast<uint32_t>(signal.number) == number) return &signal;
  }
  return nullptr;
}

// The signal ends the process now by its default action.
void endBy(int number) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  raise(number);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// |asks|: the signal is the first one, and asks to quit. |withFirst|: it
// came together with the first one.
void take(QuitSignal& signal, bool asks, bool withFirst) {
  if (asks) {
    if (!onQuitSignal) return;
    RTC_LOG(LS_INFO) << "requested exit by " << signal.name;
    std::function<void()> onQuit = std::move(onQuitSignal);
    onQuitSignal = nullptr;
    onQuit();
    return;
  }
  // Ctrl-C pressed again once the shutdown has begun.
  if (signal.number == SIGINT && !withFirst) endBy(SIGINT);
  if (!signal.noted) {
    signal.noted = true;
    RTC_LOG(LS_INFO) << signal.name << " during the shutdown: ignored, the shutdown goes on";
  }
}

void readSignals() {
  if (signals < 0) return;
  signalfd_siginfo infos[8];
  ssize_t n;
  while ((n = read(signals, infos, sizeof infos)) >= static_cast<ssize_t>(sizeof infos[0])) {
    // The signals read at once were all pending: which of them came first
    // is not known (the lowest number is read first). When the first of
    // them asks to quit, none of them counts as having come after it.
    const bool first = !held.exchange(true);
    const size_t count = static_cast<size_t>(n) / sizeof infos[0];
    for (size_t i = 0; i < count; ++i) {
      QuitSignal* signal = signalOf(infos[i].ssi_signo);
      if (signal) take(*signal, first && i == 0, first);
    }
  }
}

gboolean onSignals(gint, GIOCondition, gpointer) {
  readSignals();
  return G_SOURCE_CONTINUE;
}

void endWatch() {
  onQuitSignal = nullptr;
  if (!watch) return;
  g_source_destroy(watch);
  g_source_unref(watch);
  watch = nullptr;
}

// Ends the watch and the hold, closes the descriptor and unblocks the
// taken signals on this thread: a signal pending or to come ends the
// process by its default action (this thread is the one to take it: every
// other blocks it).
void giveBack() {
  endWatch();
  if (signals >= 0) close(signals);
  signals = -1;
  sigset_t set;
  sigemptyset(&set);
  for (QuitSignal& signal : quitSignals) {
    if (signal.taken == Taken::kYes) sigaddset(&set, signal.number);
    signal.taken = Taken::kNo;
    signal.noted = false;
  }
  held = false;
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void takeQuitSignals() {
  if (signals >= 0) return;
  // Where main has not blocked them yet (this thread only).
  braidnet::BlockQuitSignals();
  braidnet::UnblockQuitSignalsInChildren();
  sigset_t set;
  sigemptyset(&set);
  for (QuitSignal& signal : quitSignals) {
    if (signal.taken != Taken::kNo) continue;
    if (ignored(signal.number)) {
      RTC_LOG(LS_INFO) << signal.name << " is ignored in this process and stays so";
      signal.taken = Taken::kIgnored;
      continue;
    }
    sigaddset(&set, signal.number);
    signal.taken = Taken::kYes;
  }
  signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) {
    RTC_LOG(LS_ERROR) << "no descriptor for the quit signals (errno " << errno
                      << "): they keep their default action";
    giveBack();
    return;
  }
  // Ignored, it need not be blocked: a blocked one would wait, pending.
  sigset_t ignoredSet;
  sigemptyset(&ignoredSet);
  for (QuitSignal& signal : quitSignals) {
    if (signal.taken == Taken::kIgnored) sigaddset(&ignoredSet, signal.number);
  }
  pthread_sigmask(SIG_UNBLOCK, &ignoredSet, nullptr);
}

void watchQuitSignals(std::function<void()> onQuit) {
  takeQuitSignals();
  if (signals < 0) return;
  onQuitSignal = std::move(onQuit);
  if (watch) return;
  watch = g_unix_fd_source_new(signals, G_IO_IN);
  g_source_set_callback(watch, G_SOURCE_FUNC(onSignals), nullptr, nullptr);
  g_source_attach(watch, nullptr);
}

void holdQuitSignals() {
  held = true;
  endWatch();
  // One sent to this thread alone is read only here.
  readSignals();
}

int heldQuitSignalsFd() { return signals; }

void noteHeldQuitSignals() { readSignals(); }

void stopWatchingQuitSignals() {
  // What is pending is dropped.
  if (signals >= 0) {
    signalfd_siginfo infos[8];
    while (read(signals, infos, sizeof infos) > 0) {
    }
  }
  giveBack();
}

void releaseQuitSignals() { giveBack(); }
