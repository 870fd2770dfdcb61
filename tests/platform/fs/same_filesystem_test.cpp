/*
 * Tests parentFolder and sameFilesystem. parentFolder takes the text before the last slash,
 * ignoring a trailing slash and doubled slashes, and gives "/" or "." when nothing is left.
 * sameFilesystem compares the source with the target's folder, so the target need not exist, but a
 * missing source or target folder gives false.
 */
#include "platform/fs/same_filesystem.h"

#include <gtest/gtest.h>

#include "support/other_filesystem.h"
#include "support/temp_dir.h"

namespace {

using platform::fs::sameFilesystem;

TEST(ParentFolder, TakesEverythingBeforeTheLastSlash) {
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"/a/b/c", "/a/b"}, {"/c", "/"}, {"c", "."}, {"a/b/", "a"}, {"/a//b", "/a"}, {"/", "/"}};
  for (const auto& c : cases) EXPECT_EQ(platform::fs::parentFolder(c.path), c.folder) << c.path;
}

// target.dll is never written; only its folder takes part in the comparison.
TEST(SameFilesystem, OneFolderIsOneFilesystemEvenForATargetNotYetThere) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("staged.dll"), "x");
  EXPECT_TRUE(sameFilesystem(dir.file("staged.dll"), dir.file("target.dll")));
}

TEST(SameFilesystem, MissingSourceOrTargetFolderIsNotTheSame) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("staged.dll"), "x");
  EXPECT_FALSE(sameFilesystem(dir.file("absent.dll"), dir.file("target.dll")));
  EXPECT_FALSE(sameFilesystem(dir.file("staged.dll"), dir.file("no/such/target.dll")));
}

// Checked in both directions, and two paths on the other filesystem still count as the same.
TEST(SameFilesystem, AnotherFilesystemIsNotTheSame) {
  testsupport::OtherFilesystem other;
  if (!other.available()) GTEST_SKIP() << other.reason();
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("staged.dll"), "x");
  testsupport::writeFile(other.path() + "staged.dll", "x");
  EXPECT_FALSE(sameFilesystem(dir.file("staged.dll"), other.path() + "target.dll"));
  EXPECT_FALSE(sameFilesystem(other.path() + "staged.dll", dir.file("target.dll")));
  EXPECT_TRUE(sameFilesystem(other.path() + "staged.dll", other.path() + "target.dll"));
}

}  // namespace
