/*
 * Checks how rtc::Pathname splits a path into folder, base name and extension and joins them back.
 * It also checks which new names and extensions it refuses.
 */
#include "base/pathutils.h"

#include <gtest/gtest.h>

namespace {

TEST(PathnameTest, Splitting) {
  struct Case {
    const char* text;
    const char* folder;
    const char* basename;
    const char* extension;
    const char* pathname;
  } cases[] = {
      {"/var/log/app.tar.gz", "/var/log/", "app.tar", ".gz", "/var/log/app.tar.gz"},
      {"logs", "", "logs", "", "logs"},
      {"", "", "", "", "./"},
      {"/home/u/.profile", "/home/u/", ".profile", "", "/home/u/.profile"},
      {"C:\\dir\\x.txt", "C:\\dir\\", "x", ".txt", "C:\\dir\\x.txt"},
      {"/only/folder/", "/only/folder/", "", "", "/only/folder/"},
  };
  // The extension is the text from the last dot, so "app.tar.gz" keeps "app.tar". A name that
  // starts with a dot has no extension, backslash also separates folders, and empty text joins
  // back as "./".
  for (const Case& c : cases) {
    rtc::Pathname p(c.text);
    EXPECT_EQ(p.folder(), c.folder) << c.text;
    EXPECT_EQ(p.basename(), c.basename) << c.text;
    EXPECT_EQ(p.extension(), c.extension) << c.text;
    EXPECT_EQ(p.pathname(), c.pathname) << c.text;
  }
}

TEST(PathnameTest, FolderAndFileAndRefusals) {
  EXPECT_EQ(rtc::Pathname("/tmp", "x.log").pathname(), "/tmp/x.log");
  EXPECT_EQ(rtc::Pathname("/tmp/", "").pathname(), "/tmp/");
  rtc::Pathname p("/a/b.c");
  // A name containing a separator is refused and leaves the path as it was.
  EXPECT_FALSE(p.SetFilename("x/y.txt"));  // the base name stays
  EXPECT_EQ(p.basename(), "b");
  EXPECT_FALSE(p.SetExtension("a.b"));
  EXPECT_FALSE(p.SetExtension("/x"));
  // An extension containing a dot or a slash is refused, but one given without its leading dot is
  // accepted and written as ".txt".
  EXPECT_TRUE(p.SetExtension("txt"));
  EXPECT_EQ(p.pathname(), "/a/b.txt");
}

}  // namespace
