// Whether a file is a whole ELF shared object of this machine, checked before the dynamic
// loader maps it: the loader trusts the headers and maps segments past the end of a truncated
// file, and the first touch of such a page kills the process with SIGBUS.
#pragma once

#include <string>

namespace platform {

// True when PATH is a regular file holding an ELF object of this process's class, byte order and
// machine whose ELF header, program headers, segments and section headers all lie within the
// file. Otherwise false, with the reason in ERROR (when given).
bool isWholeElfObject(const std::string& path, std::string* error = nullptr);

}  // namespace platform
