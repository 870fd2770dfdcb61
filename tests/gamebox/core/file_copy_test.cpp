// Copying a game file into the program folder: never over an existing file, never half a file,
// also where the folder's filesystem has no hard links (vfat, exFAT, some network shares).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "gamebox/core/file_copy.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// What a folder's filesystem answers to link(2).
struct LinkCase {
  const char* name;
  int error;  // 0: links work
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Nothing but DEST (when expected) is left in the folder: no temporary copy beside it.
void expectOnlyInFolder(const std::string& folder, const std::string& expected) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
}

class CopyWithoutOverwriteOn : public ::testing::TestWithParam<LinkCase> {
 protected:
  HardLinkFunction link() const {
    int error = GetParam().error;
    return [error](const std::string& from, const std::string& to) {
      return error ? error : SystemHardLink(from, to);
    };
  }
};

TEST_P(CopyWithoutOverwriteOn, CopiesWhatIsMissing) {
  TempDir dir;
  writeFile(dir.file("cache.swf"), std::string("FWS\0game", 8));
  fs::create_directories(dir.file("flash"));
  const std::string dest = dir.file("flash/连连看 经典.swf");
  ASSERT_TRUE(CopyWithoutOverwrite(dir.file("cache.swf"), dest, link()));
  EXPECT_EQ(readFile(dest), std::string("FWS\0game", 8));
  expectOnlyInFolder(dir.file("flash"), "连连看 经典.swf");
}

TEST_P(CopyWithoutOverwriteOn, NeverOverwrites) {
  TempDir dir;
  writeFile(dir.file("cache.swf"), "new");
  fs::create_directories(dir.file("flash"));
  const std::string dest = dir.file("flash/game.swf");
  writeFile(dest, "first copy");
  EXPECT_TRUE(CopyWithoutOverwrite(dir.file("cache.swf"), dest, link()));
  EXPECT_EQ(readFile(dest), "first copy");
  expectOnlyInFolder(dir.file("flash"), "game.swf");
}

// Another copy of the same game lands while this one is being made: the first one stays.
TEST_P(CopyWithoutOverwriteOn, NeverOverwritesAFileThatAppearsMeanwhile) {
  TempDir dir;
  writeFile(dir.file("cache.swf"), "mine");
  fs::create_directories(dir.file("flash"));
  const std::string dest = dir.file("flash/game.swf");
  int error = GetParam().error;
  auto racingLink = [&](const std::string& from, const std::string& to) {
    writeFile(dest, "theirs");
    return error ? error : SystemHardLink(from, to);
  };
  EXPECT_TRUE(CopyWithoutOverwrite(dir.file("cache.swf"), dest, racingLink));
  EXPECT_EQ(readFile(dest), "theirs");
  expectOnlyInFolder(dir.file("flash"), "game.swf");
}

TEST_P(CopyWithoutOverwriteOn, AnUnreadableSourceLeavesNothing) {
  TempDir dir;
  fs::create_directories(dir.file("flash"));
  EXPECT_FALSE(CopyWithoutOverwrite(dir.file("no such file.swf"), dir.file("flash/game.swf"), link()));
  expectOnlyInFolder(dir.file("flash"), "");
}

INSTANTIATE_TEST_SUITE_P(Filesystems, CopyWithoutOverwriteOn,
                         ::testing::Values(LinkCase{"HardLinks", 0}, LinkCase{"Vfat", EPERM},
                                           LinkCase{"NoLinkOperation", EOPNOTSUPP}, LinkCase{"NetworkShare", ENOSYS}),
                         [](const auto& info) { return std::string(info.param.name); });

// A folder that cannot be written to: no copy, and it says so.
TEST(CopyWithoutOverwrite, AFolderThatIsNotThereFails) {
  TempDir dir;
  writeFile(dir.file("cache.swf"), "game");
  for (int error : {0, EPERM}) {
    auto link = [error](const std::string& from, const std::string& to) {
      return error ? error : SystemHardLink(from, to);
    };
    EXPECT_FALSE(CopyWithoutOverwrite(dir.file("cache.swf"), dir.file("missing/game.swf"), link)) << error;
  }
  EXPECT_FALSE(fileExists(dir.file("missing")));
}

}  // namespace
}  // namespace plumo::test
