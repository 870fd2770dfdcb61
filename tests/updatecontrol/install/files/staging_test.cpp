/*
 * Tests the install helpers: cleaning temporary files from the staging folder, throttled copies,
 * replacing moves, putting staged files in place with a fallback to the next restart, and
 * recognising upgrader files. Time is replaced by clocks installed through ClockInstalled, so
 * pauses are recorded instead of slept. Other helpers provide a second or tiny filesystem for
 * cross-filesystem and disk-full cases, FileHolder to keep a target open or mapped, and a private
 * registry and trace capture. Pending replacements are listed and then carried out to stand in for
 * a restart.
 */
#include "updatecontrol/install/staging.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "tests/updatecontrol/install/support/install_fixture.h"
#include "platform/fs/pending_replacements.h"
#include "platform/time/virtual_clock.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

std::string randomBytes(std::size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Sorted so comparisons do not depend on directory order. A missing folder gives an empty list.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Includes the setuid, setgid and sticky bits. A missing file gives 0 because `st` starts
  // zeroed.
  return st.st_mode & 07777;
}

// A clock whose tick count moves `step` ms at every reading, so each copied chunk "takes"
// exactly `step` ms; the pauses are recorded and not slept.
class SteppingClock : public platform::Clock {
 public:
  explicit SteppingClock(uint32_t step) : step_(step) {}
  // Each reading adds one step, so the readings are 30, 60, 90 and so on when the step is 30.
  uint32_t tickCount() override { return tick_ += step_; }
  int64_t unixTime() override { return 1262304000; }
  platform::LocalTime localTime() override { return {2010, 1, 1, 0, 0, 0, 0}; }
  // Records the pause and reports it as complete without waiting.
  bool sleepFor(uint32_t ms, std::stop_token) override {
    sleeps.push_back(ms);
    return true;
  }
  std::vector<uint32_t> sleeps;

 private:
  uint32_t step_;
  uint32_t tick_ = 0;
};

// Installs the clock for the guard's lifetime and clears it on destruction. The clock must outlive
// the guard, so it is declared first.
class ClockInstalled {
 public:
  explicit ClockInstalled(platform::Clock& c) { platform::setClock(&c); }
  ~ClockInstalled() { platform::setClock(nullptr); }
};

TEST(CleanStagingFolder, RemovesOnlyTemporaryFilesAtTheTopLevel) {
  TempDir dir;
  writeFile(dir.file("~a.tmp"), "x");
  writeFile(dir.file("~UPPER.TMP"), "x");
  // "~.tmp" counts too, and the match ignores letter case.
  writeFile(dir.file("~.tmp"), "x");
  ::mkdir(dir.file("~b.tmp").c_str(), 0755);
  writeFile(dir.file("new.dll"), "x");
  writeFile(dir.file("a~c.tmp"), "x");
  writeFile(dir.file("~c.tmpx"), "x");
  ::mkdir(dir.file("sub").c_str(), 0755);
  writeFile(dir.file("sub/~d.tmp"), "x");

  // Without the trailing '/', as a caller may pass it.
  CleanStagingFolder(dir.path().substr(0, dir.path().size() - 1));

  // The folder "~b.tmp", the names "a~c.tmp" and "~c.tmpx", and the file inside "sub" remain: only
  // top-level files named ~*.tmp are removed. The list is in byte order, where '~' sorts after
  // letters.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a~c.tmp", "new.dll", "sub", "~b.tmp", "~c.tmpx"}));
  EXPECT_TRUE(fileExists(dir.file("sub/~d.tmp")));
}

TEST(CopyFileThrottled, CopiesAcrossFilesystemsKeepingAnExistingTargetsMode) {
  OtherFilesystem other;
  if (!other.available()) GTEST_SKIP() << other.reason();
  TempDir dir;
  // Two whole chunks and a piece.
  std::string bytes = randomBytes(2 * kCopyChunkBytes + 12345);
  writeFile(dir.file("staged.dll"), bytes);
  writeFile(other.path() + "target.dll", "old");
  ::chmod((other.path() + "target.dll").c_str(), 0751);

  ASSERT_TRUE(CopyFileThrottled(dir.file("staged.dll"), other.path() + "target.dll"));
  EXPECT_TRUE(readFile(other.path() + "target.dll") == bytes);
  // The existing target's mode survives the copy, the source stays, and no temporary file is left
  // beside the target.
  EXPECT_EQ(modeOf(other.path() + "target.dll"), 0751u);
  EXPECT_TRUE(fileExists(dir.file("staged.dll")));
  EXPECT_EQ(namesIn(other.path()), std::vector<std::string>{"target.dll"});

  // And back, onto a new file; an empty source gives an empty target.
  writeFile(other.path() + "empty", "");
  // An empty source still creates an empty target.
  ASSERT_TRUE(CopyFileThrottled(other.path() + "empty", dir.file("empty.copy")));
  EXPECT_EQ(readFile(dir.file("empty.copy")), "");
}

TEST(CopyFileThrottled, PausesHalfEachChunksTimeUpToFiftyMilliseconds) {
  struct Case {
    uint32_t chunkMs;
    std::vector<uint32_t> pauses;
  };
  // 2 chunks plus 1 byte make 3 chunks, and each is followed by a pause of half its time: 30 ms
  // gives 15, 300 ms gives 150 capped at 50, and 1 ms gives 0, so no pause is recorded.
  for (const Case& c : {Case{30, {15, 15, 15}}, Case{300, {50, 50, 50}}, Case{1, {}}}) {
    SCOPED_TRACE(c.chunkMs);
    TempDir dir;
    writeFile(dir.file("source"), randomBytes(2 * kCopyChunkBytes + 1));
    SteppingClock clock(c.chunkMs);
    ClockInstalled installed(clock);
    ASSERT_TRUE(CopyFileThrottled(dir.file("source"), dir.file("target")));
    EXPECT_EQ(clock.sleeps, c.pauses);
    EXPECT_TRUE(readFile(dir.file("target")) == readFile(dir.file("source")));
  }
}

TEST(CopyFileThrottled, ACopyThatFailsHalfwayLeavesNoPartialTarget) {
  OtherFilesystem tiny("1m", true);
  if (!tiny.available()) GTEST_SKIP() << tiny.reason();
  TempDir dir;
  writeFile(dir.file("big"), randomBytes(3 * 1024 * 1024));

  // No target before: none after.
  EXPECT_FALSE(CopyFileThrottled(dir.file("big"), tiny.path() + "new.dll"));
  EXPECT_TRUE(namesIn(tiny.path()).empty());

  // An installed target stays as it was.
  writeFile(tiny.path() + "old.dll", "installed");
  EXPECT_FALSE(CopyFileThrottled(dir.file("big"), tiny.path() + "old.dll"));
  EXPECT_EQ(readFile(tiny.path() + "old.dll"), "installed");
  EXPECT_EQ(namesIn(tiny.path()), std::vector<std::string>{"old.dll"});
  EXPECT_TRUE(fileExists(dir.file("big")));
}

TEST(CopyFileThrottled, FailsWithoutCreatingAnythingForAMissingSourceOrAHeldTarget) {
  TempDir dir;
  writeFile(dir.file("target"), "installed");
  EXPECT_FALSE(CopyFileThrottled(dir.file("missing"), dir.file("target")));
  EXPECT_FALSE(fileExists(dir.file("missing")));
  EXPECT_EQ(readFile(dir.file("target")), "installed");

  writeFile(dir.file("source"), "new");
  // A target held open makes the copy fail; no file is created for the missing source, and no
  // extra file is left in the folder.
  FileHolder holder(dir.file("target"), FileHolder::How::Open);
  ASSERT_TRUE(holder.ready());
  EXPECT_FALSE(CopyFileThrottled(dir.file("source"), dir.file("target")));
  EXPECT_EQ(readFile(dir.file("target")), "installed");
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"source", "target"}));
}

TEST(MoveFileReplacing, RenamesOnOneFilesystemAfterDeletingTheTarget) {
  TempDir dir;
  platform::VirtualClock clock;
  ClockInstalled installed(clock);
  writeFile(dir.file("staged"), "new");
  writeFile(dir.file("target"), "old");
  ::chmod(dir.file("target").c_str(), 0755);
  ::chmod(dir.file("staged").c_str(), 0600);

  // On one filesystem the target is deleted, the virtual clock records exactly one kDeleteSettleMs
  // pause, and the staged file is renamed. The target keeps its old 0755 mode, not the staged
  // file's 0600.
  ASSERT_TRUE(MoveFileReplacing(dir.file("staged"), dir.file("target")));
  EXPECT_FALSE(fileExists(dir.file("staged")));
  EXPECT_EQ(readFile(dir.file("target")), "new");
  EXPECT_EQ(modeOf(dir.file("target")), 0755u);
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>{kDeleteSettleMs});

  // A target in a folder that does not exist yet.
  writeFile(dir.file("staged2"), "fresh");
  // Missing parent folders of the target are created.
  ASSERT_TRUE(MoveFileReplacing(dir.file("staged2"), dir.file("skin/default/new.dat")));
  EXPECT_EQ(readFile(dir.file("skin/default/new.dat")), "fresh");
}

TEST(MoveFileReplacing, CopiesAcrossFilesystemsAndDeletesTheSource) {
  OtherFilesystem other;
  if (!other.available()) GTEST_SKIP() << other.reason();
  TempDir dir;
  std::string bytes = randomBytes(kCopyChunkBytes + 3);
  writeFile(dir.file("staged"), bytes);
  writeFile(other.path() + "target", "old");
  // Across filesystems the move copies and then deletes the staged file.
  ASSERT_TRUE(MoveFileReplacing(dir.file("staged"), other.path() + "target"));
  EXPECT_FALSE(fileExists(dir.file("staged")));
  EXPECT_TRUE(readFile(other.path() + "target") == bytes);
}

TEST(MoveFileReplacing, LeavesATargetInUseAndTheStagedFileAlone) {
  platform::VirtualClock clock;
  ClockInstalled installed(clock);
  // A target that is held open or mapped both make the move fail, leaving both files unchanged.
  for (auto how : {FileHolder::How::Open, FileHolder::How::Mapped}) {
    SCOPED_TRACE(how == FileHolder::How::Open ? "open" : "mapped");
    TempDir dir;
    writeFile(dir.file("staged"), "new");
    writeFile(dir.file("target"), "old");
    FileHolder holder(dir.file("target"), how);
    ASSERT_TRUE(holder.ready());
    EXPECT_FALSE(MoveFileReplacing(dir.file("staged"), dir.file("target")));
    EXPECT_EQ(readFile(dir.file("staged")), "new");
    EXPECT_EQ(readFile(dir.file("target")), "old");
  }
}

class PutInPlace : public ::testing::Test {
 protected:
  TempDir dir;
  PrivateRegistry registry;
  TraceCapture trace{dir.path()};
  platform::VirtualClock clock;
  // Declared after `clock` so the guard is destroyed first and the clock is never used after it is
  // gone.
  ClockInstalled installed{clock};
};

TEST_F(PutInPlace, MovesTheStagedFileWithItsTraceLine) {
  writeFile(dir.file("staged.dll"), "new");
  PutStagedFileInPlace(dir.file("staged.dll"), dir.file("app/player.dll"));
  EXPECT_EQ(readFile(dir.file("app/player.dll")), "new");
  // The trace line's wording is matched exactly and must appear once; a successful move schedules
  // nothing.
  EXPECT_EQ(trace.count("拷贝文件" + dir.file("staged.dll") + " To " + dir.file("app/player.dll") + " 成功."), 1);
  EXPECT_TRUE(platform::fs::listPendingReplacements().empty());
}

TEST_F(PutInPlace, SchedulesATargetInUseForTheNextRestart) {
  writeFile(dir.file("staged.dll"), "new");
  writeFile(dir.file("player.dll"), "old");
  FileHolder holder(dir.file("player.dll"), FileHolder::How::Mapped);
  ASSERT_TRUE(holder.ready());

  // A mapped target cannot be replaced, so a different trace line is written, the old bytes stay,
  // and one pending replacement from staged file to target is recorded.
  PutStagedFileInPlace(dir.file("staged.dll"), dir.file("player.dll"));
  EXPECT_EQ(trace.count("拷贝文件" + dir.file("staged.dll") + " To " + dir.file("player.dll") +
                        " 失败,改为重启自动拷贝."),
            1);
  EXPECT_EQ(readFile(dir.file("player.dll")), "old");
  auto pending = platform::fs::listPendingReplacements();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, dir.file("staged.dll"));
  EXPECT_EQ(pending[0].target, dir.file("player.dll"));

  // The "restart": the holder is gone and the list is carried out.
  holder.release();
  auto report = platform::fs::applyPendingReplacements();
  ASSERT_EQ(report.outcomes.size(), 1u);
  EXPECT_TRUE(report.outcomes[0].ok) << report.outcomes[0].message;
  EXPECT_EQ(readFile(dir.file("player.dll")), "new");
  EXPECT_FALSE(fileExists(dir.file("staged.dll")));
}

TEST_F(PutInPlace, DoesNothingWhenTheStagedFileVanished) {
  writeFile(dir.file("player.dll"), "old");
  // A missing staged file writes no trace line and schedules nothing.
  PutStagedFileInPlace(dir.file("gone.dll"), dir.file("player.dll"));
  EXPECT_EQ(readFile(dir.file("player.dll")), "old");
  EXPECT_EQ(trace.text().find("拷贝文件"), std::string::npos);
  EXPECT_TRUE(platform::fs::listPendingReplacements().empty());
}

TEST(UpgraderFiles, AreRecognisedInAnyLetterCase) {
  // Only the exact base name with .exe or .ocx matches, in any case; another extension or an extra
  // prefix does not.
  EXPECT_TRUE(IsUpgraderFile("IbxUpgrade.exe"));
  EXPECT_TRUE(IsUpgraderFile("ibxupgrade.EXE"));
  EXPECT_TRUE(IsUpgraderFile("IBXUPGRADE.ocx"));
  EXPECT_FALSE(IsUpgraderFile("IbxUpgrade.dll"));
  EXPECT_FALSE(IsUpgraderFile("xIbxUpgrade.exe"));
  EXPECT_EQ(FileNameOf("/opt/app/ibxupgrade.EXE"), "ibxupgrade.EXE");
  // Either separator ends a folder.
  EXPECT_EQ(FileNameOf("C:\\app\\IbxUpgrade.ocx"), "IbxUpgrade.ocx");
}

}  // namespace

}  // namespace kwoupgrade::test
