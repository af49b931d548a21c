#include "app/api/open_without_links.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/testing/tempdir.h"

namespace {

// With openat2 and without it: a file opens; a link as the file or as a
// folder on the way does not, wherever it leads; a FIFO opens at once,
// without a writer.
TEST(OpenWithoutLinksTest, OpensWhatWasCheckedAndNeverWaits) {
  testing_util::TempDir dir;
  // The folder's real path: links in the temporary folder's own path (if
  // any) are outside the test.
  char* real = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  const std::string root = std::string(real) + "/";
  free(real);
  ASSERT_EQ(mkdir((root + "folder").c_str(), 0755), 0);
  ASSERT_TRUE(testing_util::WriteFile(root + "folder/file.js", "file"));
  ASSERT_EQ(symlink((root + "folder/file.js").c_str(), (root + "link.js").c_str()), 0);
  ASSERT_EQ(symlink((root + "folder").c_str(), (root + "linked").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "fifo.js").c_str(), 0644), 0);
  for (bool avoid : {false, true}) {
    SCOPED_TRACE(avoid ? "without openat2" : "with openat2");
    AvoidOpenat2ForTests(avoid);
    int fd = OpenWithoutLinks(root + "folder/file.js");
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    for (const char* linked : {"link.js", "linked/file.js"}) {
      errno = 0;
      fd = OpenWithoutLinks(root + linked);
      EXPECT_EQ(fd, -1) << linked;
      EXPECT_TRUE(errno == ELOOP || errno == EXDEV) << linked << ": " << errno;
      if (fd >= 0) close(fd);
    }
    fd = OpenWithoutLinks(root + "fifo.js");
    EXPECT_GE(fd, 0);
    struct stat status;
    EXPECT_TRUE(fd >= 0 && fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode));
    if (fd >= 0) close(fd);
  }
  AvoidOpenat2ForTests(false);
}

}  // namespace
