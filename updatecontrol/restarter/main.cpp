// kworestart: the restart helper of the update control, started by an update run whose
// program to restart hosts the run itself (restart_helper.h). Not for people: its arguments
// are the ones the run gives (install/restart_request.h).
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process/module_path.h"
#include "updatecontrol/install/restart_request.h"
#include "updatecontrol/restarter/restart_helper.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::optional<kwoupgrade::RestartRequest> request = kwoupgrade::ParseRestartHelperArguments(arguments);
  if (!request) {
    std::fprintf(stderr, "kworestart: started by the update control only; these arguments are not its request\n");
    return 2;
  }
  // Its steps belong in the trace file of the program it acts for.
  platform::setExecutablePath(request->hostExecutable);
  return kwoupgrade::RunRestartHelper(*request) == 1 ? 0 : 1;
}
