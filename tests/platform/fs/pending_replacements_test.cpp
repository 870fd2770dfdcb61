/*
 * Tests the restart-time replacement list, kept as a multi-string value under kPendingKey in the
 * LocalMachine hive. The fixture gives each test its own PrivateRegistry and TempDir, so no test
 * sees another's entries. scheduleReplaceAtRestart appends a source and target pair,
 * listPendingReplacements parses the pairs, and applyPendingReplacements carries them out in
 * order, reports each outcome and clears the list. rawList reads the stored value directly so its
 * layout can be checked.
 */
#include "platform/fs/pending_replacements.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/registry/registry.h"
#include "support/child_process.h"
#include "support/other_filesystem.h"
#include "support/private_registry.h"
#include "support/temp_dir.h"

namespace {

namespace fs = platform::fs;
namespace reg = platform::registry;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;

// Returns an empty list when the key cannot be opened; a failed queryMulti is not reported either.
std::vector<std::string> rawList() {
  reg::Key key;
  std::vector<std::string> items;
  if (reg::Key::open(reg::Hive::LocalMachine, fs::kPendingKey, reg::Access::Query, key) == reg::kSuccess)
    key.queryMulti(fs::kPendingValue, items);
  return items;
}

class PendingTest : public ::testing::Test {
 protected:
  testsupport::PrivateRegistry registry_;
  testsupport::TempDir dir_;
};

TEST_F(PendingTest, ScheduledEntriesAreKeptAsWindowsKeepsThemInOrder) {
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("MyTemp/a.dll"), dir_.file("a.dll")));
  // An empty target schedules a deletion: old.log is stored with "" after it.
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("old.log"), ""));
  // The layout is source then target, the target prefixed with "!" when an existing file may be
  // replaced.
  EXPECT_EQ(rawList(), (std::vector<std::string>{dir_.file("MyTemp/a.dll"), "!" + dir_.file("a.dll"),
                                                 dir_.file("old.log"), ""}));
  auto list = fs::listPendingReplacements();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].source, dir_.file("MyTemp/a.dll"));
  EXPECT_EQ(list[0].target, dir_.file("a.dll"));
  EXPECT_TRUE(list[0].replaceExisting);
  EXPECT_EQ(list[1].target, "");
}

TEST_F(PendingTest, RelativePathsAreStoredAbsolute) {
  std::string cwd = std::filesystem::current_path().string();
  // Relative paths are resolved against the current folder when scheduled; "./x.dll" becomes cwd +
  // "/x.dll" with the "./" dropped.
  ASSERT_TRUE(fs::scheduleReplaceAtRestart("staged/x.dll", "./x.dll"));
  auto list = fs::listPendingReplacements();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].source, cwd + "/staged/x.dll");
  EXPECT_EQ(list[0].target, cwd + "/x.dll");
}

TEST_F(PendingTest, ApplyCarriesOutEntriesInOrderAndEmptiesTheList) {
  writeFile(dir_.file("new.dll"), "new");
  writeFile(dir_.file("target.dll"), "old");
  writeFile(dir_.file("leftover.tmp"), "x");
  // The second entry only works after the first: order matters.
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("new.dll"), dir_.file("middle.dll")));
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("middle.dll"), dir_.file("target.dll")));
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("leftover.tmp"), ""));
  auto report = fs::applyPendingReplacements();
  ASSERT_TRUE(report.listRead);
  ASSERT_TRUE(report.listCleared);
  ASSERT_EQ(report.outcomes.size(), 3u);
  for (const auto& o : report.outcomes) EXPECT_TRUE(o.ok) << o.entry.source << ": " << o.message;
  EXPECT_EQ(readFile(dir_.file("target.dll")), "new");
  EXPECT_FALSE(fileExists(dir_.file("new.dll")));
  EXPECT_FALSE(fileExists(dir_.file("middle.dll")));
  EXPECT_FALSE(fileExists(dir_.file("leftover.tmp")));
  EXPECT_TRUE(fs::listPendingReplacements().empty());
  // The stored value is empty too, so the list was really cleared and not merely skipped.
  EXPECT_TRUE(rawList().empty());
}

TEST_F(PendingTest, FailedEntriesAreReportedAndDroppedWhileTheRestIsDone) {
  writeFile(dir_.file("good.dll"), "good");
  std::filesystem::create_directories(dir_.file("busy/sub"));
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("vanished.dll"), dir_.file("t1.dll")));
  // A folder that still holds busy/sub cannot be removed, so this entry fails and busy/sub
  // remains.
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("busy"), ""));  // folder not empty
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("good.dll"), dir_.file("t2.dll")));
  auto report = fs::applyPendingReplacements();
  ASSERT_EQ(report.outcomes.size(), 3u);
  EXPECT_FALSE(report.outcomes[0].ok);
  EXPECT_NE(report.outcomes[0].message, "");
  EXPECT_FALSE(report.outcomes[1].ok);
  EXPECT_TRUE(report.outcomes[2].ok);
  EXPECT_EQ(readFile(dir_.file("t2.dll")), "good");
  // Failed entries are dropped with the rest; nothing is kept to retry.
  EXPECT_TRUE(fs::listPendingReplacements().empty());
  EXPECT_TRUE(fileExists(dir_.file("busy/sub")));
}

TEST_F(PendingTest, EntryWithoutTheReplaceMarkDoesNotOverwrite) {
  writeFile(dir_.file("a.new"), "a");
  writeFile(dir_.file("a.dll"), "keep");
  writeFile(dir_.file("b.new"), "b");
  reg::Key key;
  // Writes a raw list with no "!" marks, which scheduleReplaceAtRestart does not produce for these
  // pairs.
  ASSERT_EQ(reg::Key::create(reg::Hive::LocalMachine, fs::kPendingKey, reg::Access::Full, key), reg::kSuccess);
  ASSERT_EQ(key.setMulti(fs::kPendingValue,
                         {dir_.file("a.new"), dir_.file("a.dll"), dir_.file("b.new"), dir_.file("b.dll")}),
            reg::kSuccess);
  auto report = fs::applyPendingReplacements();
  ASSERT_EQ(report.outcomes.size(), 2u);
  EXPECT_FALSE(report.outcomes[0].entry.replaceExisting);
  // a.dll already exists and the entry lacks the mark, so the move fails and both files stay;
  // b.dll did not exist, so b.new moves.
  EXPECT_FALSE(report.outcomes[0].ok);
  EXPECT_EQ(readFile(dir_.file("a.dll")), "keep");
  EXPECT_TRUE(fileExists(dir_.file("a.new")));
  EXPECT_TRUE(report.outcomes[1].ok);
  EXPECT_EQ(readFile(dir_.file("b.dll")), "b");
}

// Moves go both ways across two filesystems; the checks cover the 300000-byte content, the 0751
// mode kept on the target and the source removed.
TEST_F(PendingTest, MovesAcrossFilesystemsByCopyWithoutLeavingPartsBehind) {
  testsupport::OtherFilesystem other;
  if (!other.available()) GTEST_SKIP() << other.reason();
  std::string staged = other.path() + "player.exe";
  std::string payload(300000, 'p');
  writeFile(staged, payload);
  ASSERT_EQ(::chmod(staged.c_str(), 0751), 0);
  writeFile(dir_.file("player.exe"), "old");
  std::string back = other.path() + "back.dll";
  writeFile(dir_.file("out.dll"), "out");
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(staged, dir_.file("player.exe")));
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("out.dll"), back));
  auto report = fs::applyPendingReplacements();
  ASSERT_EQ(report.outcomes.size(), 2u);
  for (const auto& o : report.outcomes) EXPECT_TRUE(o.ok) << o.entry.source << ": " << o.message;
  EXPECT_EQ(readFile(dir_.file("player.exe")), payload);
  EXPECT_FALSE(fileExists(staged));
  EXPECT_EQ(readFile(back), "out");
  EXPECT_FALSE(fileExists(dir_.file("out.dll")));
  struct stat st {};
  ASSERT_EQ(::stat(dir_.file("player.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // Only the moved files remain: no temporary copies.
  std::size_t count = 0;
  // player.exe counts 1 and any other name 100, so a total of 1 means player.exe is the only entry
  // left.
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) count += e.path().filename() == "player.exe" ? 1 : 100;
  EXPECT_EQ(count, 1u);
}

TEST_F(PendingTest, CrossFilesystemMoveOfAFolderFailsAndLeavesIt) {
  testsupport::OtherFilesystem other;
  if (!other.available()) GTEST_SKIP() << other.reason();
  std::filesystem::create_directories(other.path() + "folder");
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(other.path() + "folder", dir_.file("folder")));
  auto report = fs::applyPendingReplacements();
  ASSERT_EQ(report.outcomes.size(), 1u);
  EXPECT_FALSE(report.outcomes[0].ok);
  EXPECT_TRUE(fileExists(other.path() + "folder"));
  EXPECT_FALSE(fileExists(dir_.file("folder")));
}

// With writes refused, scheduling fails; apply can read the list but not clear it, and carries out
// none of its entries, so a.new stays where it is.
TEST_F(PendingTest, WithoutRegistryRightsNothingIsScheduledOrDone) {
  writeFile(dir_.file("a.new"), "a");
  ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("a.new"), dir_.file("a.dll")));
  reg::setReadOnly(true);
  EXPECT_FALSE(fs::scheduleReplaceAtRestart(dir_.file("b.new"), dir_.file("b.dll")));
  auto report = fs::applyPendingReplacements();
  EXPECT_TRUE(report.listRead);
  EXPECT_FALSE(report.listCleared);
  EXPECT_TRUE(report.outcomes.empty());
  EXPECT_TRUE(fileExists(dir_.file("a.new")));
  EXPECT_FALSE(fileExists(dir_.file("a.dll")));
  // Writes are allowed again so the list can be counted: the one entry scheduled earlier is still
  // there.
  reg::setReadOnly(false);
  EXPECT_EQ(fs::listPendingReplacements().size(), 1u);
}

TEST_F(PendingTest, SchedulingWaitsForTheListLockOfAnotherProcess) {
  // Another process applying the list holds the lock; a scheduler must wait for it, or the
  // entry it adds could be wiped by the applier clearing the list.
  std::string lockPath = reg::storePath() + ".pending.lock";
  // The child takes an exclusive flock on the lock file beside the store and keeps its descriptor
  // open, so it holds the lock until killed.
  testsupport::ForkedChild applier([lockPath] {
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
  });
  ASSERT_TRUE(applier.ready());
  std::atomic<bool> done{false};
  std::thread scheduler([&] {
    EXPECT_TRUE(fs::scheduleReplaceAtRestart(dir_.file("a.new"), dir_.file("a.dll")));
    done = true;
  });
  // After 100 ms the scheduler must still be blocked on the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(done.load());
  // Killing the child closes its descriptor and releases the lock, letting the scheduler finish.
  applier.kill();
  scheduler.join();
  EXPECT_EQ(fs::listPendingReplacements().size(), 1u);
}

// Four threads add 25 distinct names each; a lost update between any two writers would leave fewer
// than 100 entries.
TEST_F(PendingTest, ConcurrentSchedulersLoseNoEntry) {
  auto schedule = [&](char who) {
    for (int i = 0; i < 25; ++i)
      ASSERT_TRUE(fs::scheduleReplaceAtRestart(dir_.file(std::string(1, who) + std::to_string(i)), ""));
  };
  std::vector<std::thread> threads;
  for (char who : {'a', 'b', 'c', 'd'}) threads.emplace_back(schedule, who);
  for (auto& t : threads) t.join();
  EXPECT_EQ(fs::listPendingReplacements().size(), 100u);
}

TEST_F(PendingTest, EmptySourceIsRefused) { EXPECT_FALSE(fs::scheduleReplaceAtRestart("", dir_.file("x"))); }

}  // namespace
