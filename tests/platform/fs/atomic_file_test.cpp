/*
 * Tests replaceFileContents and readFileContents on real temporary folders. modeOf and entriesIn
 * let each test check the permission bits of the result and that nothing else is left beside it.
 * The cases cover how the new file's mode is chosen, a very long name, failures reported through
 * errno and an error string, and the Missing, Failed and Ok outcomes of a read.
 */
#include "platform/fs/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

using platform::fs::FileRead;
using platform::fs::readFileContents;
using platform::fs::replaceFileContents;
using testsupport::TempDir;

// Keeps only the permission bits; the stat result is not checked, so a missing file gives 0 from
// the zeroed struct.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Used to prove that only the target remains: a count of 1 means no temporary file was left
// behind.
std::size_t entriesIn(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

TEST(AtomicFile, PermissionsOfTheReplacement) {
  struct Case {
    const char* what;
    int existingMode;  // -1: no file before
    int option;
    unsigned expected;
  };
  // The umask can only be read by setting it, so it is set and at once restored; e.g. a mask of
  // 022 makes the first case expect 0644.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  const Case cases[] = {
      {"new file, no mode asked", -1, -1, 0666u & ~mask},
      {"existing file keeps its own", 0640, -1, 0640u},
      {"asked mode wins over the existing one", 0600, 0644, 0644u},
      {"asked mode on a new file is exact, not under the umask", -1, 0664, 0664u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string path = dir.file("f.txt");
    if (c.existingMode >= 0) {
      testsupport::writeFile(path, "old");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    // An option of -1 means no mode is asked for.
    ASSERT_TRUE(replaceFileContents(path, "new", nullptr, {.mode = c.option}));
    EXPECT_EQ(testsupport::readFile(path), "new");
    EXPECT_EQ(modeOf(path), c.expected);
    EXPECT_EQ(entriesIn(dir.path()), 1u);
  }
}

// A 250-byte name is near the 255-byte limit most Linux filesystems put on one name; the second
// call replaces a file that already exists.
TEST(AtomicFile, ANameThatOnlyJustFitsCanStillBeReplaced) {
  TempDir dir;
  std::string path = dir.file(std::string(250, 'n'));
  ASSERT_TRUE(replaceFileContents(path, "one"));
  ASSERT_TRUE(replaceFileContents(path, "two"));
  EXPECT_EQ(testsupport::readFile(path), "two");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(AtomicFile, FailureLeavesNothingAndSaysWhy) {
  TempDir dir;
  std::string error;
  // Cleared first so ENOENT must come from this call.
  errno = 0;
  EXPECT_FALSE(replaceFileContents(dir.file("missing/f.txt"), "x", &error));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_NE(error.find(dir.file("missing/")), std::string::npos) << error;

  // The target is a folder: the rename fails, the temporary file is removed.
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  error.clear();
  EXPECT_FALSE(replaceFileContents(dir.file("folder"), "x", &error));
  EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
  // The single entry is the folder itself.
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// bytes starts as "stale" to show a Missing read empties it; a folder gives Failed, not Missing;
// the 100000-byte file checks the whole content comes back.
TEST(AtomicFile, ReadTellsMissingFromUnreadable) {
  TempDir dir;
  std::string bytes = "stale", error;
  EXPECT_EQ(readFileContents(dir.file("none"), bytes, &error), FileRead::Missing);
  EXPECT_EQ(bytes, "");
  EXPECT_EQ(readFileContents(dir.path(), bytes, &error), FileRead::Failed);
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::string big(100000, 'b');
  testsupport::writeFile(dir.file("big"), big);
  EXPECT_EQ(readFileContents(dir.file("big"), bytes), FileRead::Ok);
  EXPECT_EQ(bytes, big);
}

}  // namespace
