/*
 * Tests that isRegularFile is true for a regular file and a symlink to one, and false for a
 * dangling link, a folder, a missing path, a device and the empty string.
 */
#include "platform/fs/file_kind.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace {

TEST(IsRegularFile, OnlyFilesAndLinksToThem) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("file"), "x");
  ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("link").c_str()), 0);
  // The link points at "gone", which is never created.
  ASSERT_EQ(::symlink(dir.file("gone").c_str(), dir.file("dangling").c_str()), 0);
  const struct {
    std::string path;
    bool regular;
  } cases[] = {
      {dir.file("file"), true}, {dir.file("link"), true},   {dir.file("dangling"), false},
      {dir.path(), false},      {dir.file("gone"), false}, {"/dev/null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::fs::isRegularFile(c.path), c.regular) << c.path;
}

}  // namespace
