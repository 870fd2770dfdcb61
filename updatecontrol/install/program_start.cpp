#include "updatecontrol/install/program_start.h"

#include "platform/process/spawn.h"
#include "updatecontrol/transfer/trace_file.h"

void StartProgram(const std::string& commandLine) {
  {
    CTraceFile trace;
    trace.Trace("StartProgram %s", commandLine.c_str());
  }
  platform::process::spawnCommandLine(commandLine);
}
