/*
 * Runs a shell command in a child whose whole environment is one PATH entry, waits for it, and
 * hands back the raw wait status for the caller to decode.
 */
#include "tests/testing/shellrunner.h"

#include <spawn.h>
#include <sys/wait.h>

namespace testing_util {

int RunShell(const std::string& command, const std::string& path) {
  std::string pathVariable = "PATH=" + path;
  char* envp[] = {pathVariable.data(), nullptr};
  std::string shell = "sh", dashC = "-c", text = command;
  char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
  pid_t pid = 0;
  // With a null file-actions and attribute argument, the child inherits the caller's descriptors
  // and signal mask.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, envp) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace testing_util
