// Where the running program and a loaded module live.
#pragma once

#include <string>

namespace platform {

// The executable of this process (/proc/self/exe); "" when it cannot be read. A program that
// acts for another (the restart helper finishing its host's update, whose trace lines belong
// beside the host) or a test standing for another host program sets it; "" restores the real one.
std::string executablePath();
void setExecutablePath(const std::string& path);
inline void setExecutablePathForTesting(const std::string& path) { setExecutablePath(path); }

// The file of the shared object that contains `address` (dladdr); "" when unknown.
std::string modulePathOf(const void* address);

// The system's temporary folder with a trailing '/' ($TMPDIR or /tmp/).
std::string tempFolder();

}  // namespace platform
