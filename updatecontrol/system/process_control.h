// Stopping the maker's programs: the media-center programs beside the control (a scripting
// method) and the hosting player before the update run restarts it. Processes are found by
// the file they run, ended with SIGKILL, and each attempt is followed by a sweep of the
// notification area (tray_refresh.h). Every step writes trace lines.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// The session-wide guard that KillZovAviv takes; another program holding it keeps the
// media-center programs alive unless the control runs in mode 0.
inline constexpr const char* kKillGuardName = "{1682C9C3-AF47-4217-BC4D-0263D34D146d}";
inline constexpr const char* kVeltraMediaCenterFile = "VeltraMediaCenter.exe";
inline constexpr const char* kMediaCenterFile = "MediaCenter.exe";

inline constexpr int kKillGuardRetries = 10;
inline constexpr uint32_t kKillGuardRetryMs = 1000;
inline constexpr int kMaxKillsPerPath = 10;
inline constexpr uint32_t kAfterKillPauseMs = 100;
inline constexpr uint32_t kKillZovAvivEndPauseMs = 500;

// Stops the processes running controlFolder + "VeltraMediaCenter.exe", then those running
// controlFolder + "MediaCenter.exe", at most 10 kills per path. Takes the kill guard first:
// in a mode other than 0 it retries 10 times, 1000 ms apart, and returns false with the trace
// line "KillZovAviv user@example.com" when the guard stays taken; in mode 0 it goes on
// regardless. Otherwise pauses 500 ms, traces "KillZovAviv succeed" and returns true. The guard
// is held only during the call. The programs are looked for in state.controlFolder, or in the
// folder of the control's own file while the state has none (no Update yet); a folder that
// cannot be known names no program, so nothing is killed.
// Blocks the caller for up to about 10 s plus the kills; waits go through platform::clock().
bool KillZovAviv(const UpdateControlState& state);

// Stops the processes running state.parentFullPathName: kills until none is found ("KillVeltraPlayer
// succeed"), or gives up after 10 kills ("KillVeltraPlayer failed"). Returns without a further
// step or trace when state.stop is requested during a pause.
void KillVeltraPlayer(const UpdateControlState& state);

// The lowest process id whose executable is the same file (device and inode) as `path`, so
// any name of the file matches (hard links, symbolic links, "."/".." segments); 0 when none.
// A path that does not exist matches nothing. The calling process is never returned: the kill
// loops would otherwise end the program that runs them.
pid_t FindProcessByPath(const std::string& path);

// Whether `path` (as FindProcessByPath compares it) is the program of this process or of one of
// the processes above it: killing that program then ends this process too, as plumo's end ends
// the web process that hosts the control.
bool RunsThisProcessOrAncestor(const std::string& path);

// Traces "ready to kill %d"; for id 0 that is all. Otherwise: "OpenProcess %d failed" when the
// process is gone or may not be signalled, else "OpenProcess succeed", then SIGKILL with
// "kill succeed" and a 100 ms pause, or "kill failed@<reason>". Then RefreshTray().
void KillProcess(pid_t processId);

// Whether this process may end other users' processes (root or CAP_KILL), the counterpart of
// holding the debug privilege. Changes nothing.
bool EnableDebugPrivilege();

}  // namespace kwoupgrade
