#include "base/descriptorlimit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The soft limit RaiseDescriptorLimit(|wanted|) leaves in a child started
// with |soft| and |hard|; 0 when the child could not set them.
rlim_t SoftLimitAfterRaise(rlim_t soft, rlim_t hard, uint64_t wanted) {
  int results[2];
  if (pipe(results) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(results[0]);
    struct rlimit limit = {soft, hard};
    rlim_t now = 0;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) {
      braidnet::RaiseDescriptorLimit(wanted);
      now = static_cast<rlim_t>(braidnet::DescriptorLimit());
    }
    _exit(write(results[1], &now, sizeof(now)) == sizeof(now) ? 0 : 1);
  }
  close(results[1]);
  rlim_t now = 0;
  if (read(results[0], &now, sizeof(now)) != sizeof(now)) now = 0;
  close(results[0]);
  waitpid(child, nullptr, 0);
  return now;
}

// The soft limit goes as far as the program needs, never further and
// never down; the hard limit bounds it.
TEST(DescriptorLimitTest, RaisesTheSoftLimitOnlyAsFarAsNeeded) {
  struct rlimit own;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max < 20000 && geteuid() != 0) GTEST_SKIP() << "hard limit " << own.rlim_max;
  struct Case {
    rlim_t soft, hard;
    uint64_t wanted;
    rlim_t expected;
  };
  const Case cases[] = {
      {1024, 20000, 1472, 1472},  // a desktop session's limits
      {1024, 1200, 1472, 1200},   // the hard limit is lower
      {1024, 1024, 1472, 1024},   // no room at all
      {4096, 20000, 1472, 4096},  // already higher: kept
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoftLimitAfterRaise(c.soft, c.hard, c.wanted), c.expected)
        << c.soft << " " << c.hard;
  }
}

}  // namespace
