/*
 * Tests temporaryFileName, which creates an empty file named folder + "~" + tick + ".tmp" and
 * returns that name. The fixture installs a VirtualClock at tick 5000 through setClock before each
 * test, so names are predictable.
 */
#include "platform/fs/temp_file.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "platform/time/virtual_clock.h"
#include "support/temp_dir.h"

namespace {

class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::setClock(&clock_); }
  // clock_ is destroyed with the fixture, so it is uninstalled here.
  void TearDown() override { platform::setClock(nullptr); }
  platform::VirtualClock clock_{5000};
  testsupport::TempDir dir_;
};

TEST_F(TempFileTest, NameIsFolderTildeTickDotTmpAndTheFileIsMade) {
  std::string name = platform::fs::temporaryFileName(dir_.path());
  EXPECT_EQ(name, dir_.path() + "~5000.tmp");
  EXPECT_TRUE(testsupport::fileExists(name));
  EXPECT_EQ(testsupport::readFile(name), "");
}

TEST_F(TempFileTest, TickIsPrintedAsASigned32BitNumber) {
  // 0xFFFFFFFF read as a signed 32-bit number is -1, hence "~-1.tmp".
  clock_.setTickCount(0xFFFFFFFFu);
  EXPECT_EQ(platform::fs::temporaryFileName(dir_.path()), dir_.path() + "~-1.tmp");
}

// Four threads make 25 names each; a set of 100 proves every name differs, and the regex allows
// the optional minus sign.
TEST_F(TempFileTest, ABurstWithinOneMillisecondGivesDistinctNames) {
  // The virtual clock stands still, so every call falls in the same millisecond.
  std::mutex m;
  std::set<std::string> names;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] {
    for (int i = 0; i < 25; ++i) {
      std::string n = platform::fs::temporaryFileName(dir_.path());
      std::lock_guard<std::mutex> g(m);
      names.insert(n);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 100u);
  const std::regex form(R"(.*/~-?[0-9]+\.tmp)");
  for (const auto& n : names) {
    EXPECT_TRUE(std::regex_match(n, form)) << n;
    EXPECT_TRUE(testsupport::fileExists(n)) << n;
  }
}

// No file can be made in a missing folder, yet the name is still returned and nothing is created.
TEST_F(TempFileTest, FolderThatCannotHoldFilesStillGivesTheName) {
  std::string missing = dir_.path() + "missing/";
  EXPECT_EQ(platform::fs::temporaryFileName(missing), missing + "~5000.tmp");
  EXPECT_FALSE(testsupport::fileExists(missing));
}

}  // namespace
