// Registering an installed component file, as an installer calls a module's
// DllRegisterServer / DllUnregisterServer.
#pragma once

#include <string>

namespace kwoupgrade {

// Results of RegisterServerFile.
enum RegisterServerResult : int {
  kRegisterOk = 0,
  // The per-thread OLE initialisation failed. Kept for the numbering; this platform has no
  // such step, so it is never returned.
  kRegisterNoOle = 2,
  kRegisterLoadFailed = 3,      // the file could not be loaded as a library
  kRegisterNoExport = 4,        // it has no DllRegisterServer / DllUnregisterServer
  kRegisterCallFailed = 5,      // the export returned a failure (negative HRESULT)
};

// Loads `path` (made absolute first, so the named file and no other is loaded) with every
// symbol resolved at once, calls "DllRegisterServer" when `registerServer` is 1, else
// "DllUnregisterServer", and always unloads it again.
int RegisterServerFile(const std::string& path, int registerServer);

}  // namespace kwoupgrade
