/*
 * Reads the process table from /proc: lists processes with their executables, sends SIGKILL,
 * checks permission to signal, compares files by device and inode, and walks the parent chain.
 * listProcesses and killProcess first settle the children started by spawnProcess through its
 * shared child list, so ended children are collected and a killed child is waited for.
 */
#include "platform/process/processes.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process/children.h"
#include "platform/process/spawn.h"

namespace platform::process {

std::vector<ProcessInfo> listProcesses() {
  // Children started here that have ended are collected first, so they are not left as zombies.
  reapExitedChildren();
  std::vector<ProcessInfo> list;
  DIR* proc = ::opendir("/proc");
  if (!proc) return list;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Only all-digit names are processes; entries such as "self" stop strtol at once and are
    // skipped.
    if (*end || pid <= 0) continue;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    char buf[PATH_MAX];
    ssize_t n = ::readlink(link, buf, sizeof buf);
    // Kernel threads and processes whose link cannot be read fail here; a result that fills the
    // whole buffer may be cut short, so it is skipped.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) continue;
    list.push_back({static_cast<pid_t>(pid), std::string(buf, static_cast<std::size_t>(n))});
  }
  ::closedir(proc);
  // readdir gives no order, so the list is sorted by id.
  std::sort(list.begin(), list.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return list;
}

bool killProcess(pid_t pid) {
  if (pid <= 0) {
    errno = EINVAL;
    return false;
  }
  if (::kill(pid, SIGKILL) != 0) return false;
  // Only a child started by spawnProcess is waited for; any other process is left to its parent.
  collectKilledChild(pid);
  return true;
}

bool canSignal(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

bool canSignalOthers() {
  if (::geteuid() == 0) return true;
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return false;
  char line[256];
  bool can = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long long caps = 0;
    // CapEff is hexadecimal; bit 5 is CAP_KILL.
    if (std::sscanf(line, "CapEff: %llx", &caps) == 1) {
      constexpr int kCapKill = 5;
      can = (caps >> kCapKill) & 1;
      break;
    }
  }
  std::fclose(f);
  return can;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (a.empty() || b.empty() || ::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool runsFile(pid_t pid, const std::string& path) {
  if (pid <= 0) return false;
  return sameFile("/proc/" + std::to_string(pid) + "/exe", path);
}

namespace {

// Field 4 of /proc/<pid>/stat; -1 when it cannot be read. The command name before it is in
// parentheses and may hold blanks and parentheses itself, so the fields start after the last ')'.
pid_t parentOf(pid_t pid) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return -1;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  // Example: "12 (a) b) S 1 ..." gives state S and parent 1, reading after the last ')'.
  const char* close = std::strrchr(buf, ')');
  int parent = -1;
  char state = 0;
  if (!close || std::sscanf(close + 1, " %c %d", &state, &parent) != 2) return -1;
  return parent;
}

}  // namespace

std::vector<pid_t> ancestorsOf(pid_t pid) {
  std::vector<pid_t> chain;
  // Bounded: ids are reused, so a chain read while processes come and go could loop.
  for (pid_t at = pid; chain.size() < 4096;) {
    pid_t parent = parentOf(at);
    // Parent 0, or an unreadable stat, ends the chain.
    if (parent <= 0) break;
    chain.push_back(parent);
    at = parent;
  }
  return chain;
}

}  // namespace platform::process
