#include "base/quitsignalmask.h"

#include <pthread.h>

#include <initializer_list>

namespace braidnet {

namespace {

// The mask the first BlockQuitSignals found, for the programs started.
sigset_t startMask;
bool startMaskKept = false;

// Keeps `mask` if none is kept yet.
void keepFirst(const sigset_t& mask) {
  if (startMaskKept) return;
  startMask = mask;
  startMaskKept = true;
}

}  // namespace

sigset_t QuitSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void BlockQuitSignals() {
  const sigset_t quit = QuitSignalSet();
  sigset_t found;
  pthread_sigmask(SIG_BLOCK, &quit, &found);
  keepFirst(found);
}

sigset_t QuitSignalsStartMask() {
  if (startMaskKept) return startMask;
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return now;
}

void KeepStartMask(const sigset_t& mask) {
  keepFirst(mask);
  BlockQuitSignals();
}

void UnblockQuitSignalsInChildren() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    if (!startMaskKept) {
      // Never blocked here: the children get the mask of now without them.
      sigset_t now;
      pthread_sigmask(SIG_SETMASK, nullptr, &now);
      for (int number : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&now, number);
      keepFirst(now);
    }
  });
}

}  // namespace braidnet
