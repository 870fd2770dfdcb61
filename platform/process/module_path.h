// Where the running program and a loaded module live.
#pragma once

#include <string>

namespace platform {

// The executable of this process (/proc/self/exe); "" when it cannot be read. A test may
// override it to stand for another host program.
std::string executablePath();
void setExecutablePathForTesting(const std::string& path);  // "" restores the real one

// The file of the shared object that contains `address` (dladdr); "" when unknown.
std::string modulePathOf(const void* address);

// The system's temporary folder with a trailing '/' ($TMPDIR or /tmp/).
std::string tempFolder();

}  // namespace platform
