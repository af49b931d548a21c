#ifndef TESTS_TESTING_HELDOUTPUT_H_
#define TESTS_TESTING_HELDOUTPUT_H_

#include <string>
#include <vector>

#include "tests/testing/tempdir.h"

namespace testing_util {

// Programs that a command leaves behind holding the command's output, as a
// browser that xdg-open started does, until the test lets them go: each
// waits on a FIFO of its own, then writes "late WORD" and ends. The end of
// the test lets every such program go.
class HeldOutput {
 public:
  HeldOutput() = default;
  ~HeldOutput();
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // A new shell text that writes |first|, starts such a program in the
  // background and ends: with |detached|, the program runs in a session of
  // its own, as the updater's detached process does. Each run of the text
  // starts a program waiting on the same FIFO.
  std::string Command(const std::string& first, bool detached = false);
  // Lets every program waiting now go with |word|.
  bool Release(const std::string& word);

 private:
  TempDir dir_;
  std::vector<int> fds_;
};

}  // namespace testing_util

#endif  // TESTS_TESTING_HELDOUTPUT_H_
