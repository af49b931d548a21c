#include "base/lograte.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

class Lines : public rtc::LogSink {
 public:
  Lines() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~Lines() override { rtc::LogMessage::RemoveLogToStream(this); }
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The first lines of a period are written, the rest counted, and the count
// is written before the first line of a later period, or once the period
// is over.
TEST(LogRateTest, WritesTheFirstLinesOfAPeriodThenTheCount) {
  Lines lines;
  braidnet::LogRate rate("Refusing a thing", 2);
  enum Action { kWritten, kHeldBack, kDueCounts };
  struct Step {
    int64_t atMs;
    Action action;
    const char* count;  // the count line it writes, or null
  };
  const Step steps[] = {
      {1000, kWritten, nullptr},
      {1001, kWritten, nullptr},
      {1002, kHeldBack, nullptr},
      {10999, kHeldBack, nullptr},
      {10999, kDueCounts, nullptr},
      {11000, kWritten, "Refusing a thing: 2 more not logged in the last 10 s"},
      {11001, kWritten, nullptr},
      {11002, kHeldBack, nullptr},
      {21000, kDueCounts, "Refusing a thing: 1 more not logged in the last 10 s"},
      {21001, kDueCounts, nullptr},
      {61000, kWritten, nullptr},
      {61001, kWritten, nullptr},
      {61002, kHeldBack, nullptr},
      // After a long quiet the count says how long it covers.
      {90000, kWritten, "Refusing a thing: 1 more not logged in the last 29 s"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    if (step.action == kDueCounts) {
      braidnet::LogRate::WriteDueCounts(false, step.atMs);
    } else {
      EXPECT_EQ(rate.Admit(rtc::LS_WARNING, step.atMs), step.action == kWritten);
    }
    const std::vector<std::string> written = lines.Take();
    if (step.count) {
      ASSERT_EQ(written.size(), 1u);
      EXPECT_NE(written[0].find(step.count), std::string::npos) << written[0];
    } else {
      EXPECT_TRUE(written.empty()) << written[0];
    }
  }
}

// A period of 0 writes every line, and forgets what was held back.
TEST(LogRateTest, PeriodZeroWritesEveryLine) {
  Lines lines;
  braidnet::LogRate rate("Refusing a thing");
  EXPECT_TRUE(rate.Admit(rtc::LS_WARNING, 0));
  EXPECT_FALSE(rate.Admit(rtc::LS_WARNING, 1));
  braidnet::LogRate::SetPeriodMs(0);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rate.Admit(rtc::LS_WARNING, 2));
  braidnet::LogRate::SetPeriodMs(braidnet::LogRate::kPeriodMs);
  EXPECT_TRUE(lines.Take().empty());
}

}  // namespace
