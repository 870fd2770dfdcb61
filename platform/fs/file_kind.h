// What kind of thing a path names, for the callers that only need to know whether a file is there.
#pragma once

#include <string>

namespace platform::fs {

// PATH names a regular file (a symbolic link is followed).
bool isRegularFile(const std::string& path);

}  // namespace platform::fs
