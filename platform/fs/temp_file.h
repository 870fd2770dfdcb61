// Names for temporary download files: "%s~%d.tmp" with a folder (ending in '/') and the tick
// count in milliseconds, printed as a signed 32-bit number as Windows' "%d" prints it.
#pragma once

#include <string>

namespace platform::fs {

// Returns folder + "~<tick>.tmp" and creates that file, empty, exclusively (O_EXCL), so two
// callers in this or another process never get the same name: when the name is taken (two
// calls in one millisecond, or a leftover file), the next numbers are tried. The file stays for
// the caller to fill or delete. When the folder does not allow creating files at all, the name
// of the current tick is returned without a file, and the caller's own open reports the error.
std::string temporaryFileName(const std::string& folder);

}  // namespace platform::fs
