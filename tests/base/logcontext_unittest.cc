/*
 * Checks the ring of recent log lines and its dump to a file. Each test clears the ring, adds
 * lines, writes the file and reads it back. Overflow keeps the newest lines, long lines are cut,
 * an existing file is appended to, and a path in a missing folder makes the write fail.
 */
#include "base/logcontext.h"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/testing/tempdir.h"

namespace {

TEST(LogContextTest, RingKeepsTheLast25LinesOldestFirst) {
  braidnet::clearLogContext();
  testing_util::TempDir dir;
  std::string expected;
  for (int i = 1; i <= 26; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    braidnet::addLogContextLine(line.data(), line.size());
    if (i >= 2) expected += line;
  }
  ASSERT_TRUE(braidnet::writeLogContextFile(dir.file("a.logctx").c_str()));
  EXPECT_EQ(testing_util::ReadFile(dir.file("a.logctx")), expected);
  struct stat st;
  ASSERT_EQ(stat(dir.file("a.logctx").c_str(), &st), 0);
  // Only the permission bits are compared, and the file must be readable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogContextTest, LongLinesAreCutAndFilesAppended) {
  braidnet::clearLogContext();
  testing_util::TempDir dir;
  ASSERT_TRUE(braidnet::writeLogContextFile(dir.file("b.logctx").c_str()));
  EXPECT_EQ(testing_util::ReadFile(dir.file("b.logctx")), "");  // empty ring, file made

  testing_util::WriteFile(dir.file("c.logctx"), "before|");
  const std::string longLine(2000, 'x');
  braidnet::addLogContextLine(longLine.data(), longLine.size());
  ASSERT_TRUE(braidnet::writeLogContextFile(dir.file("c.logctx").c_str()));
  // The 2000-byte line without a newline comes back as its first 1023 bytes, after the text that
  // was already there.
  EXPECT_EQ(testing_util::ReadFile(dir.file("c.logctx")), "before|" + std::string(1023, 'x'));
  EXPECT_FALSE(braidnet::writeLogContextFile("/nonexistent/dir/x.logctx"));
}

}  // namespace
