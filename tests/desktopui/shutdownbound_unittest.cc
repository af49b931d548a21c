/*
 * Tests a shutdown watchdog that is given a limit, an optional descriptor to watch with a callback
 * that serves it, and an optional cut callback. Named steps mark the shutdown's progress. Past the
 * limit it logs the last step and calls the cut callback; without one, the process exits with
 * kCutStatus. Ending the bound before the limit ends it uncut.
 */
#include "desktopui/shutdownbound.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/testing/logcollector.h"

namespace {

using std::chrono::milliseconds;

// A wait that never ends: only the bound ends it.
TEST(ShutdownBoundTest, CutsAShutdownPastItsLimitAndLogsTheStepItCut) {
  testing_util::LogCollector log;
  std::promise<std::string> cut;
  ShutdownBound bound(milliseconds(50), -1, nullptr,
                      [&cut](const std::string& step) { cut.set_value(step); });
  bound.Step("stopping the worker thread");
  bound.Step("waiting for the peer");
  std::future<std::string> step = cut.get_future();
  ASSERT_EQ(step.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The cut names the latest Step, not the first one.
  EXPECT_EQ(step.get(), "waiting for the peer");
  EXPECT_EQ(
      log.Count("the shutdown took longer than its bound of 50 ms: cut while waiting for the peer"),
      1);
}

// The watched descriptor is served while the shutdown goes on, and a
// shutdown that ends in time ends the bound at once, uncut.
TEST(ShutdownBoundTest, ServesItsDescriptorAndEndsUncutWithTheShutdown) {
  testing_util::LogCollector log;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::promise<void> served;
  bool cut = false;
  const auto begun = std::chrono::steady_clock::now();
  {
    ShutdownBound bound(
        milliseconds(30000), fds[0],
        [&] {
          char byte;
          if (read(fds[0], &byte, 1) == 1) served.set_value();
        },
        [&cut](const std::string&) { cut = true; });
    // One byte makes fds[0] readable, so the bound runs the serve callback, which reads it.
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
  EXPECT_FALSE(cut);
  EXPECT_EQ(log.Count("shutdown done in "), 1);
  EXPECT_EQ(log.Count("cut while"), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ShutdownBoundTest, ACutEndsTheProcessWithItsStatus) {
  // The threadsafe style re-runs the test binary for the child, so the child starts with no other
  // threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ShutdownBound bound(milliseconds(20), -1, nullptr);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(ShutdownBound::kCutStatus), "");
}

}  // namespace
