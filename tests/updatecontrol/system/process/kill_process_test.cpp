// KillProcess and EnableDebugPrivilege: the trace lines of each outcome, the pause after a
// kill, the tray refresh that follows every attempt but the one for id 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/processes.h"
#include "platform/process/spawn.h"
#include "process_fixture.h"
#include "updatecontrol/system/process_control.h"

namespace kwoupgrade::test {

namespace {

using Lines = std::vector<std::string>;
using KillProcessTest = ProcessTest;

// A process id that was just in use and is free now.
pid_t goneProcess(const std::string& program) {
  pid_t pid = platform::process::spawnProcess({program, "60"});
  platform::process::killProcess(pid);
  return pid;
}

TEST_F(KillProcessTest, TraceLinesOfEachOutcome) {
  const std::string program = placeProgram("Target.exe");
  pid_t live = start(program);
  pid_t gone = goneProcess(program);
  ASSERT_GT(live, 0);
  ASSERT_GT(gone, 0);
  const std::string liveText = std::to_string(live), goneText = std::to_string(gone);
  struct Case {
    const char* what;
    pid_t pid;
    Lines lines;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"id 0: nothing but the first line, no tray refresh", 0, {"ready to kill 0"}, {}},
      {"a process that is gone",
       gone,
       {"ready to kill " + goneText, "OpenProcess " + goneText + " failed", "RefreshTray", "fail@Shell_TrayWnd"},
       {}},
      {"a negative id is never signalled as a group", -1,
       {"ready to kill -1", "OpenProcess -1 failed", "RefreshTray", "fail@Shell_TrayWnd"}, {}},
      {"a running process",
       live,
       {"ready to kill " + liveText, "OpenProcess succeed", "kill succeed", "RefreshTray", "fail@Shell_TrayWnd"},
       {100}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir.file("host.log"));
    clock.clearRecords();
    KillProcess(c.pid);
    EXPECT_EQ(traceLines(), c.lines) << c.what;
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.what;
  }
  EXPECT_FALSE(isRunning(live));
}

// A caller without the right to signal another user's process: the open fails, the process
// stays, and the privilege check says no. Needs root to take another identity.
TEST_F(KillProcessTest, ACallerWithoutTheRightLeavesTheProcessAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  EXPECT_TRUE(EnableDebugPrivilege()) << "root may signal every process";
  const std::string program = placeProgram("Protected.exe");
  pid_t target = start(program);
  ASSERT_GT(target, 0);
  // The unprivileged child must reach the trace file.
  ::chmod(dir.path().c_str(), 0755);
  testsupport::writeFile(dir.file("host.log"), "");
  ::chmod(dir.file("host.log").c_str(), 0666);

  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    bool privileged = EnableDebugPrivilege();
    KillProcess(target);
    ::_exit(privileged ? 2 : 0);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the privilege check said yes; 3: could not change user";
  const std::string id = std::to_string(target);
  EXPECT_EQ(traceLines(), (Lines{"ready to kill " + id, "OpenProcess " + id + " failed", "RefreshTray",
                                 "fail@Shell_TrayWnd"}));
  EXPECT_TRUE(isRunning(target));
}

}  // namespace

}  // namespace kwoupgrade::test
