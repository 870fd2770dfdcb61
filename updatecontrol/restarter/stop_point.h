// Where a test may have the restart helper die: KWO_RESTART_HELPER_STOP names a step, and the
// helper kills itself (SIGKILL, as an outside kill would) when it reaches that step. Read by the
// helper only; the control never looks at it.
#pragma once

namespace kwoupgrade {

inline constexpr const char* kRestartHelperStopVariable = "KWO_RESTART_HELPER_STOP";

// The helper's steps, in order.
inline constexpr const char* kStopWhenStarted = "started";  // before it waits for the program
inline constexpr const char* kStopWhenEnded = "ended";      // the program has ended; before UpdateLocal
inline constexpr const char* kStopWhenApplied = "applied";  // after UpdateLocal; before the start

// Does not return when the variable names `step`.
void StopPoint(const char* step);

}  // namespace kwoupgrade
