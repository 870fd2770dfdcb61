// The restart of a program that hosts the run itself: killing it ends this process, so the
// run cannot put the files in place and start the program afterwards. It starts the restart
// helper beside the control (install/restart_request.h) first, detached so that it outlives
// the program and this process, and kills the program only once the helper runs.
#pragma once

#include <cstdint>
#include <string>

#include "platform/process/detached.h"
#include "updatecontrol/install/restart_request.h"

namespace kwoupgrade {

struct UpdateControlState;

// The request for the run of `state` in `mode`, whose control folder is `controlFolder`: this
// process and its program, the control's file, and the run's descriptors and parent program.
RestartRequest RestartRequestFor(const UpdateControlState& state, const std::string& controlFolder, int16_t mode);

// The helper's path in `controlFolder`.
std::string RestartHelperPath(const std::string& controlFolder);

// Starts the helper at `helperPath` for `request`, with a report channel: the helper reports
// UpdateLocal's result there should this process still be alive to hear it.
platform::process::DetachedProgram StartRestartHelper(const std::string& helperPath, const RestartRequest& request);

}  // namespace kwoupgrade
