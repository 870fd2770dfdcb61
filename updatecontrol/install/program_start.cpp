#include "updatecontrol/install/program_start.h"

#include <sys/stat.h>

#include "platform/process/spawn.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void StartProgram(const std::string& commandLine) {
  {
    TraceFile trace;
    trace.Trace("StartProgram %s", commandLine.c_str());
  }
  // The run passes the hosting program's full path as it is, unquoted. Split at its blanks
  // ("/opt/Veltra Player/player") it would name no program, and the program the run has just
  // stopped would not come back; CreateProcess finds such a program, so a whole command line
  // that names an existing file is that program, without arguments.
  if (!commandLine.empty() && commandLine.front() != '"' && commandLine.find_first_of(" \t") != std::string::npos &&
      isRegularFile(commandLine)) {
    platform::process::spawnProcess({commandLine});
    return;
  }
  platform::process::spawnCommandLine(commandLine);
}

}  // namespace kwoupgrade
