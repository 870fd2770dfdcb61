#include "platform/com/server_file.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/com/module.h"

namespace platform::com {

ServerCallResult callServerRegistration(const std::string& path, bool registerServer) {
  ServerCallResult r;
  std::error_code ec;
  std::string full = path;
  if (!path.empty() && path.front() != '/') {
    auto abs = std::filesystem::absolute(path, ec);
    if (!ec) full = abs.lexically_normal().string();
  }
  dlerror();
  void* handle = full.empty() ? nullptr : dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    r.status = ServerCallStatus::LoadFailed;
    r.result = HRESULT_MOD_NOT_FOUND;
    r.error = text ? text : "cannot load '" + path + "'";
    return r;
  }
  const char* name = registerServer ? kDllRegisterServer : kDllUnregisterServer;
  auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, name));
  if (!fn) {
    r.status = ServerCallStatus::NoExport;
    r.result = HRESULT_PROC_NOT_FOUND;
    r.error = full + ": no export " + name;
  } else {
    r.status = ServerCallStatus::Called;
    r.result = fn();
  }
  dlclose(handle);
  return r;
}

}  // namespace platform::com
