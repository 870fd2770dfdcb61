/*
 * Loads a module file, calls its DllRegisterServer or DllUnregisterServer export and reports which
 * stage was reached: LoadFailed and NoExport carry loader-style codes and an error text, while
 * Called carries the export's own result.
 */
#include "platform/com/server_file.h"

#include "platform/com/module.h"
#include "platform/library/shared_library.h"

namespace platform::com {

ServerCallResult callServerRegistration(const std::string& path, bool registerServer) {
  ServerCallResult r;
  std::string error;
  SharedLibrary library = SharedLibrary::openFile(path, &error);
  if (!library.loaded()) {
    r.status = ServerCallStatus::LoadFailed;
    r.result = HRESULT_MOD_NOT_FOUND;
    r.error = error.empty() ? "cannot load '" + path + "'" : error;
    return r;
  }
  const char* name = registerServer ? kDllRegisterServer : kDllUnregisterServer;
  // Both exports share the signature HRESULT(), so one pointer type serves either name.
  auto fn = reinterpret_cast<DllRegisterServerFn>(library.symbol(name));
  if (!fn) {
    r.status = ServerCallStatus::NoExport;
    r.result = HRESULT_PROC_NOT_FOUND;
    r.error = path + ": no export " + name;
  } else {
    r.status = ServerCallStatus::Called;
    r.result = fn();
  }
  return r;
}

}  // namespace platform::com
