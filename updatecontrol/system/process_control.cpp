#include "updatecontrol/system/process_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process/processes.h"
#include "platform/sync/named_mutex.h"
#include "platform/time/clock.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/system/tray_refresh.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// Kills what runs `path` until nothing does or the kill limit is reached; returns the number
// of kills.
int killLoop(const std::string& path) {
  int kills = 0;
  pid_t pid = FindProcessByPath(path);
  while (pid != 0 && kills < kMaxKillsPerPath) {
    KillProcess(pid);
    ++kills;
    platform::sleepFor(kAfterKillPauseMs);
    pid = FindProcessByPath(path);
  }
  return kills;
}

}  // namespace

pid_t FindProcessByPath(const std::string& path) {
  // A wanted path that does not exist matches nothing: no need to look at the processes.
  struct stat wanted {};
  if (path.empty() || ::stat(path.c_str(), &wanted) != 0) return 0;
  const pid_t self = ::getpid();
  for (const auto& process : platform::process::listProcesses()) {
    // A process that ended meanwhile, or is not ours to look at, runs nothing we can see.
    if (process.pid != self && platform::process::runsFile(process.pid, path)) return process.pid;
  }
  return 0;
}

bool RunsThisProcessOrAncestor(const std::string& path) {
  struct stat wanted {};
  if (path.empty() || ::stat(path.c_str(), &wanted) != 0) return false;
  if (platform::process::runsFile(::getpid(), path)) return true;
  for (pid_t ancestor : platform::process::ancestorsOf(::getpid()))
    if (platform::process::runsFile(ancestor, path)) return true;
  return false;
}

bool EnableDebugPrivilege() { return platform::process::canSignalOthers(); }

void KillProcess(pid_t processId) {
  {
    TraceFile trace;
    trace.Trace("ready to kill %d", static_cast<int>(processId));
    if (processId == 0) return;
    // Opening the process stands for "it exists and we may signal it".
    if (!platform::process::canSignal(processId)) {
      trace.Trace("OpenProcess %d failed", static_cast<int>(processId));
    } else {
      trace.Trace("OpenProcess succeed");
      EnableDebugPrivilege();
      if (!platform::process::killProcess(processId)) {
        trace.Trace("kill failed@%s", std::strerror(errno));
      } else {
        trace.Trace("kill succeed");
        platform::sleepFor(kAfterKillPauseMs);
      }
    }
  }
  RefreshTray();
}

bool KillZovAviv(const UpdateControlState& state) {
  auto guard = platform::sync::NamedMutex::create(kKillGuardName);
  // Each successful take is one level of ownership to give back.
  unsigned taken = guard.tryLock() ? 1 : 0;
  for (int retries = 0; taken == 0 && retries < kKillGuardRetries && state.mode != 0; ++retries) {
    platform::sleepFor(kKillGuardRetryMs);
    if (guard.tryLock()) ++taken;
  }
  if (guard.tryLock()) ++taken;

  bool result;
  if (taken == 0 && state.mode != 0) {
    TraceFile trace;
    trace.Trace("KillZovAviv user@example.com");
    result = false;
  } else {
    // The folder of the control's own file, also before any Update has stored it in the state:
    // a page may end the media-center programs before it starts a run.
    const std::string folder = ControlFolderOf(state);
    if (!folder.empty()) {
      killLoop(folder + kVeltraMediaCenterFile);
      killLoop(folder + kMediaCenterFile);
    }
    platform::sleepFor(kKillZovAvivEndPauseMs);
    TraceFile trace;
    trace.Trace("KillZovAviv succeed");
    result = true;
  }
  while (taken-- > 0) guard.unlock();
  guard.close();
  return result;
}

void KillVeltraPlayer(const UpdateControlState& state) {
  int kills = 0;
  pid_t pid = FindProcessByPath(state.parentFullPathName);
  while (pid != 0) {
    if (kills == kMaxKillsPerPath) {
      TraceFile trace;
      trace.Trace("KillVeltraPlayer failed");
      return;
    }
    KillProcess(pid);
    ++kills;
    if (!platform::sleepFor(kAfterKillPauseMs, state.stop)) return;
    pid = FindProcessByPath(state.parentFullPathName);
  }
  TraceFile trace;
  trace.Trace("KillVeltraPlayer succeed");
}

}  // namespace kwoupgrade
