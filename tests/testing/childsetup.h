#ifndef TESTS_TESTING_CHILDSETUP_H_
#define TESTS_TESTING_CHILDSETUP_H_

namespace testing_util {

// For the child of a test's own fork, before it runs its program: no signal
// blocked. A test that runs a GTK application of ours has the quit signals
// blocked (desktopui/singleton/quitsignals.h), a blocked mask survives exec,
// and nothing of the program sets it back inside fork(): a stand-in started
// so would not end by SIGTERM. System calls only.
void UnblockSignalsInChild();

// The same as GLib's child_setup (its form fits GSpawnChildSetupFunc),
// and the child gets SIGTERM when the test's process ends.
void EndWithThisProcess(void* unused);

}  // namespace testing_util

#endif  // TESTS_TESTING_CHILDSETUP_H_
