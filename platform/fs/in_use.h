// Whether a file is in use, standing for "cannot be opened for exclusive writing" on Windows.
#pragma once

#include <span>
#include <string>

namespace platform::fs {

// True when some process has the file open or mapped: an entry of /proc/<pid>/fd or a line of
// /proc/<pid>/maps refers to the same device and inode (a mapping also counts when it shows the
// file's canonical path, since some filesystems report another device there).
//
// The calling process counts like any other, as on Windows, where an exclusive open fails
// against the caller's own open handles and loaded modules too: a library this process has
// loaded is in use. Descriptors the caller names in `ignoredDescriptors` (its own, open on
// purpose) are left out. Processes whose /proc entries this user may not read are not seen. A
// path that does not exist is not in use.
bool isFileInUse(const std::string& path, std::span<const int> ignoredDescriptors = {});

}  // namespace platform::fs
