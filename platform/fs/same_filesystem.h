// Whether a move can be a rename: Windows' "the two paths are on different drives" becomes
// "different filesystems".
#pragma once

#include <string>

namespace platform::fs {

// True when `sourcePath` and the folder that would hold `targetPath` lie on one filesystem
// (same st_dev). False when either cannot be examined (missing source or target folder), so the
// caller takes its copy path, which reports the real error.
bool sameFilesystem(const std::string& sourcePath, const std::string& targetPath);

// The folder part of a path: "a/b/c" -> "a/b", "/c" -> "/", "c" -> ".".
std::string parentFolder(const std::string& path);

}  // namespace platform::fs
