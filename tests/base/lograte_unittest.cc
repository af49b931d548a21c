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
// is written before the first line of a later period.
TEST(LogRateTest, WritesTheFirstLinesOfAPeriodThenTheCount) {
  Lines lines;
  braidnet::LogRate rate("Refusing a thing", 2);
  struct Step {
    int64_t atMs;
    bool admitted;
    const char* count;  // the count line written first, or null
  };
  const Step steps[] = {
      {1000, true, nullptr},   {1001, true, nullptr},
      {1002, false, nullptr},  {10999, false, nullptr},
      {11000, true, "Refusing a thing: 2 more not logged in the last 10 s"},
      {11001, true, nullptr},  {11002, false, nullptr},
      // Long quiet: the count says how long it covers.
      {61000, true, "Refusing a thing: 1 more not logged in the last 50 s"},
      // Nothing held back: no count.
      {80000, true, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    EXPECT_EQ(rate.Admit(rtc::LS_WARNING, step.atMs), step.admitted);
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
