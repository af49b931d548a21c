/*
 * Checks how rotating log names are ordered, how old logs of one program are pruned to a count,
 * and two text helpers. The sort has to place legacy date-only names and timestamped names with
 * rotation suffixes on one oldest-first line. The cleanup tests build a folder of names and
 * compare what is left afterwards. The helpers turn numbers into bare lowercase hex and make text
 * safe to log.
 */
#include "base/logginghelpers.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/file_rotating_log_sink.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::ListDir;
using testing_util::TempDir;
using testing_util::WriteFile;

TEST(RotatingLogSortTest, OrdersNamesOldestFirst) {
  std::vector<std::string> names = {
      "App_20240131_235959.log_0", "App_20240131_235959.log_1", "App_013124.log",
      "App_20230101_000000.log_0", "App_123123.log",            "App_20240201_000000.log_0",
  };
  // Legacy names are read as MMDDYY and sort before all timestamped names here. Within one
  // timestamp the higher rotation suffix is older, so log_1 comes before log_0.
  std::sort(names.begin(), names.end(), braidnet::rotatingLogSort);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "App_123123.log",  // legacy, Dec 31 2023
                       "App_013124.log",  // legacy, Jan 31 2024
                       "App_20230101_000000.log_0",
                       "App_20240131_235959.log_1",
                       "App_20240131_235959.log_0",
                       "App_20240201_000000.log_0",
                   }));
  // A strict weak order even for odd rotation suffixes.
  EXPECT_FALSE(braidnet::rotatingLogSort("A.log_x", "A.log_x"));
  // For a non-numeric suffix the two orders must still disagree; otherwise std::sort could
  // misbehave.
  EXPECT_NE(braidnet::rotatingLogSort("A.log_x", "A.log_1"),
            braidnet::rotatingLogSort("A.log_1", "A.log_x"));
}

TEST(CleanupOldLogsTest, KeepsTheFiveNewestOfTheProgram) {
  TempDir dir;
  for (const char* name :
       {"App_20240101_000000.log_1", "App_20240101_000000.log_0", "App_20240102_000000.log_1",
        "App_20240102_000000.log_0", "App_20240103_000000.log_1", "App_20240103_000000.log_0",
        "App_20240104_000000.log_0", "Updater_20200101_000000.log_0", "uisettings.txt"}) {
    WriteFile(dir.file(name), "x");
  }
  mkdir(dir.file("App_19990101_000000.log_0").c_str(), 0755);  // a folder: counts as removed, stays
  // There are eight App entries and five are kept, so the three oldest go: the folder, then both
  // 20240101 files. Updater and the settings file have another prefix and are never touched.
  braidnet::cleanupOldLogs(dir.path().c_str(), "App", "log", 5);
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{
                                     "App_19990101_000000.log_0",
                                     "App_20240102_000000.log_0",
                                     "App_20240102_000000.log_1",
                                     "App_20240103_000000.log_0",
                                     "App_20240103_000000.log_1",
                                     "App_20240104_000000.log_0",
                                     "Updater_20200101_000000.log_0",
                                     "uisettings.txt",
                                 }));
}

TEST(CleanupOldLogsTest, LegacyNamesGoFirstAndTheRunningLogStays) {
  TempDir dir;
  for (const char* name : {"App_010124.log", "App_020124.log", "App_030124.log",
                           "App_040124.log", "App_050124.log"}) {
    WriteFile(dir.file(name), "old");
  }
  rtc::FileRotatingLogSink sink(dir.path(), "App_20240601_120000.log", 1000, 2);
  ASSERT_TRUE(sink.Init());
  // The open sink adds its log_0 file, which makes six App logs, so only the oldest legacy name,
  // 010124, is removed.
  braidnet::cleanupOldLogs(dir.path().c_str(), "App", "log", 5);
  EXPECT_EQ(ListDir(dir.path()),
            (std::vector<std::string>{"App_020124.log", "App_030124.log", "App_040124.log",
                                      "App_050124.log", "App_20240601_120000.log_0"}));
}

TEST(CleanupOldLogsTest, FilesHeldByRunningProgramsAreNeverDeleted) {
  TempDir dir;
  // The running instance's log is the oldest; five later starts each wrote one.
  rtc::FileRotatingLogSink running(dir.path(), "App_20240101_000000.log", 1000, 2);
  ASSERT_TRUE(running.Init());
  for (int day = 2; day <= 7; ++day) {
    WriteFile(dir.file("App_2024010" + std::to_string(day) + "_000000.log_0"), "x");
  }
  // There are seven App logs, and the held 20240101 file is one of the five kept, so 20240102 and
  // 20240103 are removed.
  braidnet::cleanupOldLogs(dir.path().c_str(), "App", "log", 5);
  // The held file counts as kept; the next-oldest names went instead.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{
                                     "App_20240101_000000.log_0",
                                     "App_20240104_000000.log_0",
                                     "App_20240105_000000.log_0",
                                     "App_20240106_000000.log_0",
                                     "App_20240107_000000.log_0",
                                 }));
}

TEST(ToHexStringTest, Values) {
  EXPECT_EQ(braidnet::toHexString(uint64_t{0}), "0");
  // 2748 is 0xabc. The output has no prefix and no leading zeros, and zero is a single "0".
  EXPECT_EQ(braidnet::toHexString(uint64_t{2748}), "abc");
  EXPECT_EQ(braidnet::toHexString(~uint64_t{0}), "ffffffffffffffff");
  EXPECT_EQ(braidnet::toHexString(reinterpret_cast<const void*>(0x1f)), "1f");
}

TEST(EscapeForLogTest, LoggedTextHasNoControlBytesAndIsBounded) {
  // The explicit length of 12 keeps the trailing 0x7f. Newline, carriage return, escape, backslash
  // and DEL become \xNN, while printable bytes such as '[' pass through.
  EXPECT_EQ(braidnet::EscapeForLog(std::string("a\nb\rc\x1b[0m\\d\x7f", 12)), "a\\x0ab\\x0dc\\x1b[0m\\x5cd\\x7f");
  // A limit of 4 keeps four characters and marks the cut with "...".
  EXPECT_EQ(braidnet::EscapeForLog(std::string(10, 'x'), 4), "xxxx...");
  // The length argument keeps the embedded NUL, which is escaped rather than ending the text.
  EXPECT_EQ(braidnet::EscapeForLog(std::string("ab\0c", 4)), "ab\\x00c");
  EXPECT_EQ(braidnet::EscapeForLog(""), "");
}

}  // namespace
