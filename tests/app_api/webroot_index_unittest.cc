/*
 * Checks the index BuildWebRootIndex makes of a fixture web root: which URL paths become keys, and
 * the file, compressed companion, flag and MIME type each entry carries. It also covers how
 * symbolic links and a root spelled with a trailing "/./" are handled, and what a missing root
 * gives. The last test drives the background form in order (StartWebRootIndexing, CurrentWebRoot,
 * JoinWebRootIndexing) and checks that a snapshot taken earlier keeps its own index after another
 * root is published.
 */
#include "app/api/webroot_index.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <set>

#include "tests/app_api/server_fixture.h"

namespace {

using test_clients::FixtureRoot;

TEST(WebRootIndexTest, IndexesKnownFilesWithTheirCompanions) {
  FixtureRoot web;
  auto index = BuildWebRootIndex(web.root());
  std::set<std::string> keys;
  // Only the keys are gathered, so the set comparison below ignores the index's order and each
  // entry's details.
  for (const auto& entry : *index) keys.insert(entry.first);
  // No ".gz" files, nothing without a known type, no folders (dir.js).
  EXPECT_EQ(keys, (std::set<std::string>{"/", "/index.html", "/app.js", "/styles/site.css",
                                         "/dir.js/notes.txt"}));
  const WebRootFile& entry = index->at("/index.html");
  EXPECT_EQ(entry.path, web.file("index.html"));
  EXPECT_EQ(entry.gzPath, web.file("index.html.gz"));
  EXPECT_STREQ(entry.mimeType, "text/html");
  EXPECT_TRUE(entry.hasGz);
  // The key "/" is served from the same file as "/index.html".
  EXPECT_EQ(index->at("/").path, entry.path);
  EXPECT_FALSE(index->at("/app.js").hasGz);
  EXPECT_STREQ(index->at("/styles/site.css").mimeType, "text/css");
}

TEST(WebRootIndexTest, KeysIgnoreDoubledSlashesAndFileLinksCount) {
  FixtureRoot web;
  // Three links are made inside the root: one to a file outside it, one to a folder outside it,
  // and one whose relative target does not exist.
  ASSERT_EQ(symlink(web.outside("secret.txt").c_str(), web.file("linked.txt").c_str()), 0);
  ASSERT_EQ(symlink(web.outside("").c_str(), web.file("linked-folder").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.js", web.file("broken.js").c_str()), 0);
  // With the extra "/./" on the root, a key must still come out as "/app.js", with a single
  // leading slash.
  auto index = BuildWebRootIndex(web.root() + "/./");
  EXPECT_EQ(index->count("/app.js"), 1u);
  EXPECT_EQ(index->count("/linked.txt"), 1u);               // installed files may be links
  EXPECT_EQ(index->count("/linked-folder/secret.txt"), 0u);  // folder links are not walked
  EXPECT_EQ(index->count("/broken.js"), 0u);
}

TEST(WebRootIndexTest, MissingRootGivesAnEmptyIndex) {
  FixtureRoot web;
  EXPECT_TRUE(BuildWebRootIndex(web.outside("no-such-folder"))->empty());
}

TEST(WebRootIndexTest, IndexingPublishesTheIndexForTheRoot) {
  FixtureRoot web;
  StartWebRootIndexing(web.root());
  // The root is published straight away, before the walk has been joined.
  EXPECT_EQ(CurrentWebRoot().root, web.root());
  JoinWebRootIndexing();
  const WebRootSnapshot snapshot = CurrentWebRoot();
  EXPECT_EQ(snapshot.index->count("/app.js"), 1u);
  // A later root starts empty: nothing of the earlier index is served for it.
  FixtureRoot other;
  StartWebRootIndexing(other.outside("empty"));
  // Checked before joining, so the new root's index is empty from the moment it is started.
  EXPECT_TRUE(CurrentWebRoot().index->empty());
  JoinWebRootIndexing();
  EXPECT_EQ(snapshot.index->count("/app.js"), 1u);  // an old copy stays valid
}

}  // namespace
