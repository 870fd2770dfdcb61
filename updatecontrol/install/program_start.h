// Starting a program from a Windows-style command line, as the run restarts the hosting
// program after the user agreed to it.
#pragma once

#include <string>

namespace kwoupgrade {

// Writes the trace line "StartProgram %s", then starts the program the command line names
// (split by the Windows rules, never through a shell) with the caller's environment and
// folder, and returns at once. An unquoted command line with blanks that as a whole names an
// existing file starts that file, as CreateProcess finds it. Whether it started is not reported.
void StartProgram(const std::string& commandLine);

}  // namespace kwoupgrade
