#ifndef TESTS_TESTING_SHELLRUNNER_H_
#define TESTS_TESTING_SHELLRUNNER_H_

#include <string>

namespace testing_util {

// Runs |command| with /bin/sh -c, as the command runner does, with |path|
// as the only environment variable PATH (stand-ins first). Returns the wait
// status, or -1 when the shell could not start.
int RunShell(const std::string& command, const std::string& path);

}  // namespace testing_util

#endif  // TESTS_TESTING_SHELLRUNNER_H_
