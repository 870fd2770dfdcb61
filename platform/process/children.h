// Inside this folder: the children started by spawnProcess.
#pragma once

#include <sys/types.h>

namespace platform::process {

// When `pid` is a child started here, waits for it (it was just sent SIGKILL) and forgets it;
// false when it is not one.
bool collectKilledChild(pid_t pid);

}  // namespace platform::process
