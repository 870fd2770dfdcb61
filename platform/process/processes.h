// The process list and ending processes: EnumProcesses / GetModuleFileNameEx /
// TerminateProcess stand-ins on /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::process {

struct ProcessInfo {
  pid_t pid;
  std::string exePath;  // /proc/<pid>/exe; ends in " (deleted)" when the file was replaced
};

// Every process whose executable this user may read, in ascending id order (this process
// included). Kernel threads, ended processes not yet collected, and other users' processes
// when this user may not look at them are left out.
std::vector<ProcessInfo> listProcesses();

// Sends SIGKILL (TerminateProcess). True when the signal was delivered. Ids below 1 are refused
// (kill(0) or kill(-1) would hit whole groups). A child started by spawnProcess is also
// collected, so it is gone when this returns.
bool killProcess(pid_t pid);

// The process exists and this process may signal it (OpenProcess succeeding). Ids below 1
// are never there.
bool canSignal(pid_t pid);

// Whether this process may signal other users' processes: root or CAP_KILL in its effective
// set (the counterpart of holding SeDebugPrivilege).
bool canSignalOthers();

// Both paths name one existing file (same device and inode). A missing path matches nothing.
bool sameFile(const std::string& a, const std::string& b);

// The process runs the file `path` (its /proc/<pid>/exe is the same file).
bool runsFile(pid_t pid, const std::string& path);

// The parent of `pid`, its parent, and so on up to the first process (its parent id 0), nearest
// first; empty when `pid` is not there. A process whose parent ended belongs to the one that
// adopted it (init or a subreaper), so the chain is read as it stands now.
std::vector<pid_t> ancestorsOf(pid_t pid);

}  // namespace platform::process
