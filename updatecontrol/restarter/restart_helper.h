// The restart helper's work (install/restart_request.h): once the program that hosted the
// update run has been killed, wait for its processes and the host's to end, apply the recorded
// records with UpdateLocal and start the program again. Every step goes to the host's trace
// file and UpdateLocal sends the telemetry it sends in the control. What is recorded stays
// recorded until UpdateLocal has applied it, so a helper that dies at any step leaves the
// records to the next UpdateLocal.
#pragma once

#include <cstdint>

#include "updatecontrol/install/restart_request.h"

namespace kwoupgrade {

// How long the program's processes may take to end after the kill (of platform::clock()), and
// how often the helper looks.
inline constexpr uint32_t kProgramEndWaitMs = 30000;
inline constexpr uint32_t kProgramEndPollMs = 100;
// How long UpdateLocal's last telemetry record may take to go out before the helper ends.
inline constexpr uint32_t kHelperTelemetryWaitMs = 5000;

// Does the work for `request` in this process, which acts for the host (its trace file is the
// host's: platform::executablePath() must be request.hostExecutable). Returns UpdateLocal's
// result: 1 when the records were applied; 0 when they were not, or when the program did not
// end within kProgramEndWaitMs (then nothing is applied and nothing started: it still runs).
// The result also goes to the starter when it listens (platform/process/detached.h).
long RunRestartHelper(const RestartRequest& request);

}  // namespace kwoupgrade
