/*
 * Tests the process calls against real children. A copy of sleep is started, found in the process
 * list by the file it runs, signalled and killed, and then shown to be gone and collected.
 * ancestorsOf is checked to give the chain from the direct parent upwards. sameFile is checked to
 * match by device and inode, so links and "./" compare equal while equal contents do not.
 */
#include "platform/process/processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/process/module_path.h"
#include "platform/process/spawn.h"
#include "support/temp_dir.h"

namespace {

namespace proc = platform::process;

// Takes a fresh process list on each call, so it reflects the moment of asking.
bool listed(pid_t pid) {
  for (const auto& p : proc::listProcesses())
    if (p.pid == pid) return true;
  return false;
}

TEST(Processes, ListFindsAChildByItsExecutableAndKillEndsIt) {
  // A copy of sleep under a name of our own, as the player would run from its folder.
  testsupport::TempDir dir;
  std::string exe = dir.file("MediaCenter.exe");
  testsupport::writeFile(exe, testsupport::readFile("/usr/bin/sleep"));
  ASSERT_EQ(::chmod(exe.c_str(), 0755), 0);
  pid_t pid = proc::spawnProcess({exe, "60"});
  ASSERT_GT(pid, 0);

  pid_t found = 0;
  // Polls up to 2000 times at 2 ms, about 4 s, because the new child may still show the test
  // binary until its exec has happened.
  for (int i = 0; i < 2000 && !found; ++i) {
    for (const auto& p : proc::listProcesses())
      if (proc::sameFile(p.exePath, exe)) found = p.pid;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(found, pid);
  EXPECT_TRUE(proc::runsFile(pid, exe));
  // The copy has its own inode, so the original sleep does not match even though the bytes are the
  // same.
  EXPECT_FALSE(proc::runsFile(pid, "/usr/bin/sleep"));
  EXPECT_TRUE(listed(::getpid()));

  EXPECT_TRUE(proc::canSignal(pid));

  EXPECT_TRUE(proc::killProcess(pid));
  // The pid is already missing from the list when killProcess returns, so the kill waits for the
  // end instead of only sending the signal.
  EXPECT_FALSE(listed(pid));
  EXPECT_FALSE(proc::killProcess(pid));  // gone and collected
  EXPECT_FALSE(proc::canSignal(pid));
}

TEST(Processes, KillRefusesIdsThatWouldHitGroups) {
  // For kill(), 0 means the caller's process group and -1 every process it may signal, so both are
  // refused here.
  EXPECT_FALSE(proc::canSignal(0));
  EXPECT_FALSE(proc::canSignal(-1));
  EXPECT_FALSE(proc::killProcess(0));
  EXPECT_FALSE(proc::killProcess(-1));
  // The refusal leaves errno at EINVAL.
  EXPECT_EQ(errno, EINVAL);
}

TEST(Processes, RootMaySignalOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_TRUE(proc::canSignalOthers());
}

TEST(Processes, AncestorsGoFromTheParentUpwardsAndEndWithTheProcess) {
  const std::vector<pid_t> ours = proc::ancestorsOf(::getpid());
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.front(), ::getppid());
  // A child of ours has this process first, then our own chain.
  pid_t child = proc::spawnProcess({"sleep", "30"});
  ASSERT_GT(child, 0);
  std::vector<pid_t> expected{::getpid()};
  expected.insert(expected.end(), ours.begin(), ours.end());
  EXPECT_EQ(proc::ancestorsOf(child), expected);
  ASSERT_TRUE(proc::killProcess(child));  // and collected
  // Once the child has been reaped its pid has no chain left, and neither has 0.
  EXPECT_TRUE(proc::ancestorsOf(child).empty());
  EXPECT_TRUE(proc::ancestorsOf(0).empty());
}

TEST(SameFile, ComparesDeviceAndInode) {
  testsupport::TempDir dir;
  std::string a = dir.file("a.exe"), b = dir.file("b.exe"), hard = dir.file("hard.exe"), soft = dir.file("soft.exe");
  testsupport::writeFile(a, "a");
  testsupport::writeFile(b, "a");
  ASSERT_EQ(::link(a.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::symlink(a.c_str(), soft.c_str()), 0);
  struct Case {
    std::string x, y;
    bool same;
  } cases[] = {
      {a, a, true},    {a, hard, true},
      {soft, a, true}, {dir.path() + "./a.exe", a, true},
      {a, b, false},   {dir.file("missing"), dir.file("missing"), false},
      {"", "", false},
  };
  // Two empty paths give false: a path that cannot be looked up never matches, not even itself.
  for (const auto& c : cases) EXPECT_EQ(proc::sameFile(c.x, c.y), c.same) << c.x << " vs " << c.y;
}

}  // namespace
