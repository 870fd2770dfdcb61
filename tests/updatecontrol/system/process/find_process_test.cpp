// FindProcessByPath: a process is found through any name of the file it runs, never through a
// look-alike file or a path that does not exist, and never as the caller itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/processes.h"
#include "process_fixture.h"
#include "support/child_process.h"
#include "updatecontrol/system/process_control.h"

namespace kwoupgrade::test {

namespace {

using FindProcessByPathTest = ProcessTest;

TEST_F(FindProcessByPathTest, MatchesEveryNameOfTheRunningFileAndNothingElse) {
  const std::string program = placeProgram("app/Player.exe");
  pid_t pid = start(program);
  ASSERT_GT(pid, 0);
  std::filesystem::create_directories(dir.file("other"));
  std::filesystem::create_hard_link(program, dir.file("other/Linked.exe"));
  std::filesystem::create_symlink(program, dir.file("other/Symlink.exe"));
  std::filesystem::copy_file(program, dir.file("other/Copy.exe"));

  struct Case {
    std::string path;
    pid_t expected;
  } cases[] = {
      {program, pid},
      {dir.file("other/Linked.exe"), pid},   // another name of the same inode
      {dir.file("other/Symlink.exe"), pid},  // a link to it
      {dir.file("app/./Player.exe"), pid},
      {dir.file("other/../app//Player.exe"), pid},
      {dir.file("other/Copy.exe"), 0},   // same bytes, another file
      {dir.file("app/player.exe"), 0},   // another letter case names no file here
      {dir.file("app/Missing.exe"), 0},  // does not exist
      {dir.file("app"), 0},              // the folder
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindProcessByPath(c.path), c.expected) << c.path;
}

TEST_F(FindProcessByPathTest, TheLowestIdFirstAndTheNextOnceItIsGone) {
  const std::string program = placeProgram("Twice.exe");
  pid_t first = start(program), second = start(program);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(FindProcessByPath(program), std::min(first, second));
  ASSERT_TRUE(platform::process::killProcess(std::min(first, second)));
  EXPECT_EQ(FindProcessByPath(program), std::max(first, second));
}

TEST_F(FindProcessByPathTest, AFileReplacedOnDiskNoLongerMatchesItsOldProcess) {
  const std::string program = placeProgram("Replaced.exe");
  pid_t old = start(program);
  ASSERT_GT(old, 0);
  std::filesystem::remove(program);
  EXPECT_EQ(FindProcessByPath(program), 0) << "the name is gone";
  placeProgram("Replaced.exe");
  EXPECT_EQ(FindProcessByPath(program), 0) << "the new file is not the one that runs";
  EXPECT_TRUE(isRunning(old));
}

TEST_F(FindProcessByPathTest, NeverTheCallingProcess) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // A second process running this very program, which must be found instead.
  testsupport::ForkedChild other([] { return true; });
  ASSERT_TRUE(other.ready());
  pid_t found = FindProcessByPath(self);
  EXPECT_NE(found, ::getpid());
  EXPECT_NE(found, 0);
  EXPECT_TRUE(platform::process::runsFile(found, self));
}

// Whether killing a program ends this process: it runs this process or one above it, never
// one below it.
TEST_F(FindProcessByPathTest, RunsThisProcessOrAncestorLooksUpwardsOnly) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string parent = std::filesystem::read_symlink("/proc/" + std::to_string(::getppid()) + "/exe");
  const std::string child = placeProgram("Child.exe");
  ASSERT_GT(start(child), 0);
  std::filesystem::create_symlink(parent, dir.file("ParentLink.exe"));
  struct Case {
    std::string path;
    bool ancestor;
  } cases[] = {
      {self, true},
      {parent, true},
      {dir.file("ParentLink.exe"), true},  // any name of the file
      {child, false},                      // below this process: killing it ends nothing here
      {dir.file("Missing.exe"), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RunsThisProcessOrAncestor(c.path), c.ancestor) << c.path;
}

}  // namespace

}  // namespace kwoupgrade::test
