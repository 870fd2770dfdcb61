// What an update run hands to the restart helper when the program it must restart hosts the
// run itself (plumo, whose web process holds the control): the rest of the restart after the
// program is killed, that is waiting for its processes to end, UpdateLocal on the recorded
// records and starting the program again. The helper is a program of its own beside the
// control's file; the request travels on its command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kwoupgrade {

// The helper's file, in the control folder (the folder of KwoUpgrade.ocx).
inline constexpr const char* kRestartHelperFileName = "kworestart";

struct RestartRequest {
  std::string controlFolder;   // ending in '/'
  std::string controlFile;     // the control's own file, whose version the telemetry carries
  std::string hostExecutable;  // the program of the process that hosts the control: its trace file
  pid_t hostProcess = 0;       // that process, which ends with the program
  std::string program;         // parentFullPathName: what was killed and is started again
  std::string localIniPath;    // the run's local descriptor ("" means: from remoteIniUrl)
  std::string remoteIniUrl;
  int16_t mode = 1;

  bool operator==(const RestartRequest&) const = default;
};

// The helper's arguments (after its own path) for `request`, and back. Every field is given,
// the empty ones too; nullopt for an unknown option, a missing or repeated field, a value that
// is not a whole number where one is needed, a control folder or host program that is not a
// whole path, no program, or no host process.
std::vector<std::string> RestartHelperArguments(const RestartRequest& request);
std::optional<RestartRequest> ParseRestartHelperArguments(const std::vector<std::string>& arguments);

}  // namespace kwoupgrade
