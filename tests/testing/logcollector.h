/*
 * Gathers every line the rtc logger emits at info level and above into a list that tests read back
 * or count. Construction registers it as a log sink and destruction unregisters it, so only lines
 * logged while an instance exists are kept. Logging threads append under the mutex while the test
 * thread reads a copy taken under the same mutex.
 */
#ifndef TESTS_TESTING_LOGCOLLECTOR_H_
#define TESTS_TESTING_LOGCOLLECTOR_H_

#include <mutex>
#include <string>
#include <vector>

#include "rtc_base/logging.h"

namespace testing_util {

// Collects every log line of info and above while it exists.
class LogCollector : public rtc::LogSink {
 public:
  // Registering at LS_INFO keeps verbose lines out; warnings and errors still arrive because they
  // rank above info.
  LogCollector() { rtc::LogMessage::AddLogToStream(this, rtc::LS_INFO); }
  ~LogCollector() override { rtc::LogMessage::RemoveLogToStream(this); }
  LogCollector(const LogCollector&) = delete;
  LogCollector& operator=(const LogCollector&) = delete;

  // May be called on any thread that logs, hence the lock around the append.
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(message);
  }

  // Returns a copy, so the caller can walk it while other threads keep appending.
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // How many lines contain |text|.
  int Count(const std::string& text) {
    int count = 0;
    // Works on a snapshot and adds at most one per line, so a line holding |text| twice counts
    // once.
    for (const std::string& line : Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace testing_util

#endif  // TESTS_TESTING_LOGCOLLECTOR_H_
