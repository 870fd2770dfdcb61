// Calling a module file's DllRegisterServer or DllUnregisterServer, as an administrator's
// registration tool or an installer does: load the file, call the export, unload it.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace platform::com {

enum class ServerCallStatus {
  Called,      // the export ran; its result is in `result`
  LoadFailed,  // the file could not be loaded (`error` holds the loader's text)
  NoExport,    // the file has no such export
};

struct ServerCallResult {
  ServerCallStatus status = ServerCallStatus::LoadFailed;
  HRESULT result = E_FAIL;  // the export's result, or HRESULT_MOD_NOT_FOUND / HRESULT_PROC_NOT_FOUND
  std::string error;
};

// `path` is made absolute (against the current folder) before loading, so the named file is
// the one loaded; its own dependencies are found through its DT_RUNPATH (e.g. $ORIGIN) first,
// then the system's search order. The library is unloaded again before returning.
ServerCallResult callServerRegistration(const std::string& path, bool registerServer);

}  // namespace platform::com
