/*
 * Builds the restart helper's request from the run's state and this process, and starts the helper
 * detached with that request as its arguments after its own path.
 */
#include "updatecontrol/engine/restart_hand_off.h"

#include <unistd.h>

#include "platform/process/module_path.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/model/control_state.h"

namespace kwoupgrade {

RestartRequest RestartRequestFor(const UpdateControlState& state, const std::string& controlFolder, int16_t mode) {
  RestartRequest request;
  request.controlFolder = controlFolder;
  request.controlFile = controlModuleFile();
  request.hostExecutable = platform::executablePath();
  // The helper is told this process's id along with the executable that hosts it.
  request.hostProcess = ::getpid();
  request.program = state.parentFullPathName;
  request.localIniPath = state.localIniPath;
  request.remoteIniUrl = state.remoteIniUrl;
  request.mode = mode;
  return request;
}

// Plain concatenation, so `controlFolder` must already end with a separator, as the run's other
// paths joined onto it assume.
std::string RestartHelperPath(const std::string& controlFolder) { return controlFolder + kRestartHelperFileName; }

platform::process::DetachedProgram StartRestartHelper(const std::string& helperPath, const RestartRequest& request) {
  std::vector<std::string> argv{helperPath};
  for (std::string& argument : RestartHelperArguments(request)) argv.push_back(std::move(argument));
  // argv[0] is the helper's own path; `true` asks for the report channel that waitForReport later
  // reads.
  return platform::process::DetachedProgram::start(argv, true);
}

}  // namespace kwoupgrade
