/*
 * Checks the Unix filesystem wrapper and directory iterator against real files in a fresh TempDir
 * per test. Folder creation is expected to make each missing parent first and log each one. It
 * must refuse a path with no trailing '/' or one that runs through a regular file. Size, copy,
 * move and delete must work on files, while deleting a directory is refused after it is logged.
 * The iterator must list "." and "..", flag folders, and end its walk at a dangling symlink.
 */
#include "base/unixfilesystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "rtc_base/logging.h"
#include "tests/testing/logcollector.h"
#include "tests/testing/tempdir.h"

namespace {

using testing_util::TempDir;


TEST(UnixFilesystemTest, CreateFolderMakesParentsFirst) {
  TempDir dir;
  rtc::UnixFilesystem* fs = rtc::Filesystem::GetFilesystem();
  testing_util::LogCollector log;
  EXPECT_TRUE(fs->CreateFolder(rtc::Pathname(dir.path() + "b/c/")));
  // Exactly two lines: one "Creating folder" per missing level, parent before child, and none for
  // dir.path(), which already exists.
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_NE(log.Lines()[0].find("Creating folder: " + dir.path() + "b/\n"), std::string::npos);
  EXPECT_NE(log.Lines()[1].find("Creating folder: " + dir.path() + "b/c/\n"), std::string::npos);
  EXPECT_TRUE(fs->IsFolder(rtc::Pathname(dir.path() + "b/c/")));
  // Creating a folder that already exists still reports success.
  EXPECT_TRUE(fs->CreateFolder(rtc::Pathname(dir.path() + "b/c/")));  // exists
  // A path not ending in '/' is refused, and the next check shows nothing is made on disk, not
  // even the parent "d".
  EXPECT_FALSE(fs->CreateFolder(rtc::Pathname(dir.path() + "d/e")));  // no trailing '/'
  EXPECT_FALSE(testing_util::FileExists(dir.path() + "d"));
  testing_util::WriteFile(dir.file("f"), "x");
  // Creation fails when a path component is a regular file.
  EXPECT_FALSE(fs->CreateFolder(rtc::Pathname(dir.path() + "f/")));
}

TEST(UnixFilesystemTest, FileOperations) {
  TempDir dir;
  rtc::UnixFilesystem* fs = rtc::Filesystem::GetFilesystem();
  testing_util::WriteFile(dir.file("a.txt"), "hello");
  size_t size = 0;
  EXPECT_TRUE(fs->GetFileSize(rtc::Pathname(dir.file("a.txt")), &size));
  EXPECT_EQ(size, 5u);
  EXPECT_TRUE(fs->CopyFile(rtc::Pathname(dir.file("a.txt")), rtc::Pathname(dir.file("b.txt"))));
  EXPECT_EQ(testing_util::ReadFile(dir.file("b.txt")), "hello");
  EXPECT_TRUE(fs->MoveFile(rtc::Pathname(dir.file("b.txt")), rtc::Pathname(dir.file("c.txt"))));
  EXPECT_FALSE(fs->IsFile(rtc::Pathname(dir.file("b.txt"))));
  // Moving a source that no longer exists fails.
  EXPECT_FALSE(fs->MoveFile(rtc::Pathname(dir.file("b.txt")), rtc::Pathname(dir.file("d.txt"))));
  EXPECT_TRUE(fs->DeleteFile(rtc::Pathname(dir.file("c.txt"))));
  EXPECT_FALSE(fs->IsFile(rtc::Pathname(dir.file("c.txt"))));

  mkdir(dir.file("sub").c_str(), 0755);
  testing_util::LogCollector log;
  // A directory passed to DeleteFile is refused, but the attempt is logged first; the folder is
  // left in place.
  EXPECT_FALSE(fs->DeleteFile(rtc::Pathname(dir.file("sub"))));
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("Deleting file:" + dir.file("sub")), std::string::npos);
  EXPECT_TRUE(fs->IsFolder(rtc::Pathname(dir.file("sub"))));
}

TEST(DirectoryIteratorTest, WalksEntriesAndStopsAtAnUnstatableOne) {
  TempDir dir;
  testing_util::WriteFile(dir.file("one"), "1");
  mkdir(dir.file("two").c_str(), 0755);
  rtc::DirectoryIterator it;
  std::set<std::string> names;
  std::set<std::string> folders;
  ASSERT_TRUE(it.Iterate(rtc::Pathname(dir.path())));
  do {
    names.insert(it.Name());
    if (it.IsDirectory()) folders.insert(it.Name());
  } while (it.Next());
  // The walk includes "." and "..", and both count as directories.
  EXPECT_EQ(names, (std::set<std::string>{".", "..", "one", "two"}));
  EXPECT_EQ(folders, (std::set<std::string>{".", "..", "two"}));

  TempDir dangling;
  ASSERT_EQ(symlink("/nonexistent/target", dangling.file("link").c_str()), 0);
  rtc::DirectoryIterator it2;
  size_t seen = 0;
  // Iterate itself may fail when the first entry read is the dangling link, so the loop runs only
  // if it succeeds.
  if (it2.Iterate(rtc::Pathname(dangling.path()))) {
    do {
      ++seen;
      EXPECT_NE(it2.Name(), "link");
    } while (it2.Next());
  }
  // A full walk over ".", ".." and "link" would see 3 entries; fewer shows the walk stopped at the
  // link it could not stat.
  EXPECT_LT(seen, 3u);  // the walk ended at the dangling link
  // A folder that does not exist makes Iterate return false.
  EXPECT_FALSE(it2.Iterate(rtc::Pathname(dir.path() + "missing/")));
}

}  // namespace
