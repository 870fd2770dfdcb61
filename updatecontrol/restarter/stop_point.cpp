/*
 * Kills the current process when the stop variable names the given step; the kill call is repeated
 * until the process dies.
 */
#include "updatecontrol/restarter/stop_point.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/process/processes.h"

namespace kwoupgrade {

void StopPoint(const char* step) {
  const char* wanted = std::getenv(kRestartHelperStopVariable);
  if (!wanted || std::strcmp(wanted, step) != 0) return;
  for (;;) platform::process::killProcess(::getpid());
}

}  // namespace kwoupgrade
