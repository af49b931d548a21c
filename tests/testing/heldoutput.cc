#include "tests/testing/heldoutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/syscommandexec.h"

namespace testing_util {

HeldOutput::~HeldOutput() {
  for (int fd : fds_) close(fd);
}

std::string HeldOutput::Command(const std::string& first, bool detached) {
  const std::string fifo = dir_.file("release-" + std::to_string(fds_.size()));
  // Held open for reading and writing: the program's open doesn't wait for
  // a writer, and it sees the end of it once this closes.
  const int fd = mkfifo(fifo.c_str(), 0600) == 0 ? open(fifo.c_str(), O_RDWR | O_CLOEXEC) : -1;
  fds_.push_back(fd);
  const std::string program =
      "read word < " + braidnet::shellQuote(fifo) + "; echo \"late $word\"";
  const std::string echo = "echo " + braidnet::shellQuote(first) + "; ";
  if (detached) return echo + "setsid sh -c " + braidnet::shellQuote(program) + " &";
  return echo + "(" + program + ") &";
}

bool HeldOutput::Release(const std::string& word) {
  const std::string line = word + "\n";
  bool all = true;
  for (int fd : fds_) {
    all = fd >= 0 && write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && all;
  }
  return all;
}

}  // namespace testing_util
