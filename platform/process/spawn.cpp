/*
 * Starts programs with posix_spawn, without a shell, and records each child's id in a list guarded
 * by one mutex, so that later calls can collect those children with waitpid on their own ids only.
 * Program names are resolved first: paths are made absolute against the caller's folder, and bare
 * names are searched along PATH. spawnProcess, reapExitedChildren and collectKilledChild all take
 * the mutex, and spawnProcess reaps before each start, so the list holds only children not yet
 * collected.
 */
#include "platform/process/spawn.h"

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/process/command_line.h"
#include "platform/process/children.h"

extern char** environ;

namespace platform::process {
namespace {

std::mutex childrenMutex;
// A function-local static, built on first use and shared by every function here under
// childrenMutex.
std::vector<pid_t>& children() {
  static std::vector<pid_t> list;
  return list;
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  // A regular file that access() says may be executed.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute, or "" with errno set.
std::string resolveProgram(const std::string& name) {
  if (name.empty()) {
    errno = ENOENT;
    return {};
  }
  if (name.find('/') != std::string::npos) {
    std::error_code ec;
    // Relative to the caller's folder even when the child gets another one.
    std::string full = name[0] == '/' ? name : std::filesystem::absolute(name, ec).string();
    // When absolute fails, the name is used as given.
    return ec ? name : full;
  }
  const char* env = std::getenv("PATH");
  // An unset or empty PATH falls back to a fixed list of system folders.
  std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  // `<=` lets the part after the last ':' be tried too; an empty entry means the current folder,
  // so PATH "/bin:" tries "/bin/ls", then "./ls".
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    // When the last part is done, end is path.size(), so start goes past it and the loop ends.
    start = end + 1;
  }
  errno = ENOENT;
  return {};
}

}  // namespace

std::size_t reapExitedChildren() {
  std::lock_guard<std::mutex> g(childrenMutex);
  auto& list = children();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](pid_t pid) {
                              int status = 0;
                              pid_t r = ::waitpid(pid, &status, WNOHANG);
                              // Gone, or no longer ours to wait for (reaped elsewhere, SIGCHLD ignored).
                              return r == pid || (r < 0 && errno == ECHILD);
                            }),
             list.end());
  return list.size();
}

bool collectKilledChild(pid_t pid) {
  std::lock_guard<std::mutex> g(childrenMutex);
  auto& list = children();
  auto it = std::find(list.begin(), list.end(), pid);
  if (it == list.end()) return false;
  int status = 0;
  pid_t r;
  // Blocks until the child has ended, retrying when a signal interrupts the wait.
  do r = ::waitpid(pid, &status, 0);
  while (r < 0 && errno == EINTR);
  // The id is forgotten whatever waitpid returned.
  list.erase(it);
  return true;
}

pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder) {
  reapExitedChildren();
  if (argv.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::string program = resolveProgram(argv[0]);
  if (program.empty()) return -1;

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  // Closes every descriptor from 3 up in the child, so only 0, 1 and 2 are inherited.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // An empty signal mask and default handling for every signal; the flags below make posix_spawn
  // apply both.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int err;
  {
    // Held across the spawn so that reapExitedChildren cannot miss the new child.
    std::lock_guard<std::mutex> g(childrenMutex);
    err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), environ);
    if (err == 0) children().push_back(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    // posix_spawn returns its error instead of setting errno, so it is copied there for the
    // caller.
    errno = err;
    return -1;
  }
  return pid;
}

pid_t spawnCommandLine(const std::string& commandLine, const std::string& workingFolder) {
  auto words = splitCommandLine(commandLine);
  // A blank command line gives no words, so nothing is started.
  if (words.empty()) {
    errno = ENOENT;
    return -1;
  }
  return spawnProcess(words, workingFolder);
}

}  // namespace platform::process
