// Starting programs as WinExec / CreateProcess with a command line do: without a shell, with
// the caller's environment, no inherited descriptors and default signal handling, not waited
// for.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::process {

// Starts argv[0] with the arguments argv[1..]. A program name without '/' is looked up in
// $PATH; a relative path is taken from the caller's current folder. The child runs in
// `workingFolder` when it is not empty (CreateProcess's lpCurrentDirectory). Descriptors other
// than 0, 1 and 2 are closed in the child. Returns the child's process id, or -1 with errno set
// when the program cannot be found or started, or the folder cannot be entered.
//
// The child is not waited for. Its exit is collected by this module (waitpid on that id only,
// never on any child, so the waits of other code are left alone) the next time a function of
// this folder runs, or by reapExitedChildren(); callers must not wait for the id themselves.
pid_t spawnProcess(const std::vector<std::string>& argv, const std::string& workingFolder = {});

// Splits `commandLine` by the Windows rules (command_line.h) and starts it as above. An empty
// command line starts nothing (-1, errno ENOENT).
pid_t spawnCommandLine(const std::string& commandLine, const std::string& workingFolder = {});

// Collects the children started here that have ended. Returns how many are still running.
std::size_t reapExitedChildren();

}  // namespace platform::process
