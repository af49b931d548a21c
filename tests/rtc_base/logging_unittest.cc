/*
 * Tests the rtc logging front end and FileRotatingLogSink. It covers the line prefix chosen by
 * ConfigureLogging, and that a sink removed while other threads log gets nothing more. It then
 * checks how the rotating file sink starts over, rotates at its size limit, refuses files a live
 * sink holds and keeps logging while another thread deletes unused files.
 */
#include "rtc_base/logging.h"

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/event.h"
#include "rtc_base/file_rotating_log_sink.h"
#include "rtc_base/thread.h"
#include "tests/testing/tempdir.h"
#include "tests/testing/sanitizerbuild.h"

namespace {

using testing_util::WaitBoundMs;

// Counts and keeps each line under its mutex, since several logging threads can call it at once.
class CollectingSink : public rtc::LogSink {
 public:
  void OnLogMessage(const std::string& message) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    lines.push_back(message);
  }
  std::mutex mutex;
  int count = 0;
  std::vector<std::string> lines;
};

TEST(LoggingTest, LineFormatCarriesTimesThreadFileAndLine) {
  // The first expected pattern below holds an elapsed-time block, a wall-clock time and the thread
  // name ahead of the file and line.
  rtc::LogMessage::ConfigureLogging("tstamp thread none");
  CollectingSink sink;
  rtc::LogMessage::AddLogToStream(&sink, rtc::LS_INFO);
  auto thread = rtc::Thread::Create();
  thread->SetName("WorkerThread");
  thread->Start();
  rtc::Event done;
  thread->PostTask(RTC_FROM_HERE, [&] {
    RTC_LOG(LS_INFO) << "hello " << 42;
    // LS_VERBOSE is below the LS_INFO level the sink was added with, so exactly two lines reach
    // it.
    RTC_LOG(LS_VERBOSE) << "not written";
    done.Set();
  });
  // Waiting here before the next log keeps the worker's line first in sink.lines.
  ASSERT_TRUE(done.Wait(WaitBoundMs(5000)));
  RTC_LOG(LS_WARNING) << "from a plain thread";
  rtc::LogMessage::RemoveLogToStream(&sink);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      sink.lines[0],
      std::regex(R"(\[\d{3,}:\d{3}\]\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\]\[WorkerThread\] )"
                 R"(\(logging_unittest\.cc:\d+\): hello 42\n)")))
      << sink.lines[0];
  // The test thread was not named here, so its bracket accepts any text up to the closing bracket.
  EXPECT_TRUE(std::regex_match(
      sink.lines[1], std::regex(R"(\[\d+:\d+\]\[[^\]]+\]\(logging_unittest\.cc:\d+\): from a plain thread\n)")))
      << sink.lines[1];
}

TEST(LoggingTest, RemovedSinkReceivesNothingWhileOthersKeepLogging) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int i = 0; i < 4; ++i) {
    loggers.emplace_back([&] {
      while (!stop) RTC_LOG(LS_INFO) << "busy";
    });
  }
  // Each round adds a sink, lets the four busy threads write to it for about 1 ms, removes it,
  // then checks that the count stays unchanged for another 1 ms.
  for (int round = 0; round < 50; ++round) {
    auto* sink = new CollectingSink();
    rtc::LogMessage::AddLogToStream(sink, rtc::LS_INFO);
    rtc::Thread::SleepMs(1);
    rtc::LogMessage::RemoveLogToStream(sink);
    int after_removal;
    {
      std::lock_guard<std::mutex> lock(sink->mutex);
      after_removal = sink->count;
    }
    rtc::Thread::SleepMs(1);
    EXPECT_EQ(sink->count, after_removal);
    delete sink;  // a late write would touch freed memory (the sanitizers see it)
  }
  stop = true;
  for (auto& t : loggers) t.join();
}

TEST(FileRotatingLogSinkTest, InitReplacesOldFilesAndRotatesAtTheSize) {
  testing_util::TempDir dir;
  testing_util::WriteFile(dir.file("App_1.log_0"), "old run");
  testing_util::WriteFile(dir.file("App_1.log_1"), "older half");
  testing_util::WriteFile(dir.file("Other_1.log_0"), "someone else");
  // As the assertions below show, files rotate at 100 bytes and two are kept, _0 being the one
  // written.
  rtc::FileRotatingLogSink sink(dir.path(), "App_1.log", 100, 2);
  ASSERT_TRUE(sink.Init());
  // Init removes earlier files with this base name and opens an empty _0, while another base
  // name's file stays.
  EXPECT_EQ(testing_util::ListDir(dir.path()),
            (std::vector<std::string>{"App_1.log_0", "Other_1.log_0"}));
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_1.log_0")), "");

  const std::string line(40, 'a');
  // Each line is 42 bytes; two make 84, and a third would make 126, over 100.
  sink.OnLogMessage(line + "1\n");
  sink.OnLogMessage(line + "2\n");
  sink.OnLogMessage(line + "3\n");  // would pass 100 bytes: rotate
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_1.log_1")), line + "1\n" + line + "2\n");
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_1.log_0")), line + "3\n");
  sink.OnLogMessage(line + "4\n");
  sink.OnLogMessage(line + "5\n");  // the first half is gone now
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_1.log_1")), line + "3\n" + line + "4\n");
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_1.log_0")), line + "5\n");
  EXPECT_TRUE(rtc::FileRotatingLogSink::IsFileInUse(dir.file("App_1.log_0")));
  EXPECT_TRUE(rtc::FileRotatingLogSink::IsFileInUse(dir.file("App_1.log_1")));
}

TEST(FileRotatingLogSinkTest, SecondSinkLeavesALiveSinksFilesAlone) {
  testing_util::TempDir dir;
  rtc::FileRotatingLogSink first(dir.path(), "App_2.log", 1000, 2);
  ASSERT_TRUE(first.Init());
  first.OnLogMessage("first\n");
  rtc::FileRotatingLogSink second(dir.path(), "App_2.log", 1000, 2);
  // Init fails while the first sink holds the files, and the first sink's _0 is left unchanged.
  EXPECT_FALSE(second.Init());
  EXPECT_EQ(testing_util::ReadFile(dir.file("App_2.log_0")), "first\n");
}

// Another program's log cleanup testing and deleting the owner's files
// while the owner rotates them quickly: the owner never loses its log, and
// the cleanup never deletes a file the owner holds.
TEST(FileRotatingLogSinkTest, CleanupWhileTheOwnerRotatesLeavesItLogging) {
  testing_util::TempDir dir;
  rtc::FileRotatingLogSink owner(dir.path(), "App_3.log", 120, 2);
  ASSERT_TRUE(owner.Init());
  std::atomic<bool> done{false};
  // Loops on probing and deleting both names until the owner has written every line.
  std::thread cleanup([&] {
    while (!done.load()) {
      for (const char* name : {"App_3.log_0", "App_3.log_1"}) {
        rtc::FileRotatingLogSink::IsFileInUse(dir.file(name));
        rtc::FileRotatingLogSink::DeleteFileIfUnused(dir.file(name));
      }
    }
  });
  const int kLines = 4000;
  for (int i = 0; i < kLines; ++i) owner.OnLogMessage("line " + std::to_string(i) + " ....\n");
  done = true;
  cleanup.join();
  // After all the rotations the owner is still writing to _0.
  EXPECT_EQ(owner.current_path(), dir.file("App_3.log_0"));
  // The newest lines are in the files, the last one in _0, and nothing
  // deleted the files under the owner.
  const std::string last = "line " + std::to_string(kLines - 1) + " ....\n";
  const std::string current = testing_util::ReadFile(dir.file("App_3.log_0"));
  ASSERT_GE(current.size(), last.size());
  EXPECT_EQ(current.substr(current.size() - last.size()), last);
  EXPECT_NE(testing_util::ReadFile(dir.file("App_3.log_1")).find("line "), std::string::npos);
  // A write after the cleanup stops still lands in _0, so the owner kept a usable file.
  owner.OnLogMessage("after\n");
  EXPECT_NE(testing_util::ReadFile(dir.file("App_3.log_0")).find("after\n"), std::string::npos);
}

TEST(FileRotatingLogSinkTest, FailsWhenTheFolderIsMissing) {
  // Init reports false for a folder that does not exist.
  rtc::FileRotatingLogSink sink("/nonexistent/braidnet/", "x", 100, 2);
  EXPECT_FALSE(sink.Init());
}

}  // namespace
