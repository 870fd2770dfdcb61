/*
 * Tests starting children without a shell. A command line is split into plain arguments, an
 * argument vector runs in the folder it is given, and each failure returns -1 with errno set.
 * waitForChildren polls reapExitedChildren until it returns 0, so a child's files are only checked
 * after it has ended. The last test shows that a child drops descriptors left without
 * close-on-exec and gets ignored signals back at their defaults.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "platform/process/command_line.h"
#include "platform/process/processes.h"
#include "support/temp_dir.h"

namespace {

namespace proc = platform::process;

// Waits (bounded) until every child started here has ended.
bool waitForChildren() {
  // At most 2000 rounds of 5 ms, about 10 s; returning false lets the caller fail the test instead
  // of hanging.
  for (int i = 0; i < 2000; ++i) {
    if (proc::reapExitedChildren() == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(Spawn, ShellSyntaxInACommandLineStaysPlainArguments) {
  testsupport::TempDir dir;
  // Were a shell involved, it would run the substitutions and the second command.
  pid_t pid = proc::spawnCommandLine(R"cmd(touch "a b" "c;touch d" "$(touch e)" `touch f` \"q\" g|h x&&y)cmd", dir.path());
  ASSERT_GT(pid, 0) << strerror(errno);
  ASSERT_TRUE(waitForChildren());
  // The quotes keep "a b" and "c;touch d" whole, \"q\" keeps its quote marks, and the backticks
  // split at the space into "`touch" and "f`". No substitution runs, so no file named e, f or d
  // exists.
  EXPECT_EQ(filesIn(dir.path()),
            (std::set<std::string>{"a b", "c;touch d", "$(touch e)", "`touch", "f`", "\"q\"", "g|h", "x&&y"}));
}

TEST(Spawn, ArgumentVectorRunsInTheGivenFolder) {
  testsupport::TempDir dir;
  // The ; and $HOME reach touch unexpanded, and the single file showing up in dir proves the child
  // ran in that folder.
  pid_t pid = proc::spawnProcess({"/usr/bin/env", "touch", "made here; $HOME"}, dir.path());
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForChildren());
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"made here; $HOME"});
}

TEST(Spawn, FailuresAreReportedNotHidden) {
  testsupport::TempDir dir;
  struct Case {
    std::vector<std::string> argv;
    std::string folder;
  } cases[] = {
      {{"no-such-program-kwo"}, ""},
      {{dir.file("absent.exe")}, ""},
      {{"/usr/bin/true"}, dir.file("no/such/folder")},
      {{}, ""},
  };
  for (const auto& c : cases) {
    // Cleared so that a stale ENOENT from an earlier call cannot pass the check.
    errno = 0;
    EXPECT_EQ(proc::spawnProcess(c.argv, c.folder), -1) << (c.argv.empty() ? "" : c.argv[0]);
    EXPECT_EQ(errno, ENOENT);
  }
  // A line of blanks splits into no arguments and fails like the empty vector.
  EXPECT_EQ(proc::spawnCommandLine("   "), -1);
}

// Reads one "Name:\tvalue" line of /proc/<pid>/status.
std::string statusField(pid_t pid, const std::string& field) {
  std::string status = testsupport::readFile("/proc/" + std::to_string(pid) + "/status");
  auto at = status.find(field + ":");
  if (at == std::string::npos) return {};
  auto end = status.find('\n', at);
  std::string value = status.substr(at + field.size() + 1, end - at - field.size() - 1);
  return value.substr(value.find_first_not_of(" \t"));
}

TEST(Spawn, ChildInheritsNoDescriptorsAndNoIgnoredSignals) {
  testsupport::TempDir dir;
  int leaked = ::open(dir.path().c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
  ASSERT_GE(leaked, 3);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old);
  pid_t pid = proc::spawnProcess({"sleep", "30"});
  ::sigaction(SIGINT, &old, nullptr);
  ::close(leaked);
  ASSERT_GT(pid, 0);
  // Until exec has happened the child still shows the parent's descriptors: wait for it.
  for (int i = 0; i < 2000 && !proc::sameFile("/proc/" + std::to_string(pid) + "/exe", "/usr/bin/sleep"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Read only after exe names sleep, so the list shows the descriptors left after exec.
  std::set<std::string> fds = filesIn("/proc/" + std::to_string(pid) + "/fd");
  EXPECT_TRUE(fds.count(std::to_string(leaked)) == 0) << "descriptor " << leaked << " was inherited";
  // Signals 1-31 are back to their defaults (glibc itself keeps its two internal real-time
  // signals ignored in every posix_spawn child).
  unsigned long long ignored = std::stoull(statusField(pid, "SigIgn"), nullptr, 16);
  // The mask keeps bits 0 to 30, signals 1 to 31. An ignored SIGINT would set bit 1, value 2, and
  // fail this check.
  EXPECT_EQ(ignored & 0x7FFFFFFFull, 0u) << std::hex << ignored;
  EXPECT_TRUE(proc::killProcess(pid));
}

}  // namespace
