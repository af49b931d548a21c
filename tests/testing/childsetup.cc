/*
 * Helpers run in a spawned test child between fork and exec, leaving it unblocked and ended with
 * its parent.
 */
#include "tests/testing/childsetup.h"

#include <signal.h>
#include <sys/prctl.h>

namespace testing_util {

void UnblockSignalsInChild() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

void EndWithThisProcess(void*) {
  UnblockSignalsInChild();
  prctl(PR_SET_PDEATHSIG, SIGTERM);
}

}  // namespace testing_util
