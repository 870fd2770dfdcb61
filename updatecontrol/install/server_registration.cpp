#include "updatecontrol/install/server_registration.h"

#include <dlfcn.h>

#include <cstdint>
#include <filesystem>

namespace kwoupgrade {

int RegisterServerFile(const std::string& path, int registerServer) {
  if (path.empty()) return kRegisterLoadFailed;
  std::string full = path;
  if (path.front() != '/') {
    // dlopen searches the library paths for a name without '/': never load some other file.
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return kRegisterLoadFailed;
    full = absolute.lexically_normal().string();
  }
  void* library = ::dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return kRegisterLoadFailed;
  using Entry = int32_t (*)();
  auto entry = reinterpret_cast<Entry>(::dlsym(library, registerServer == 1 ? "DllRegisterServer" : "DllUnregisterServer"));
  if (!entry) {
    ::dlclose(library);
    return kRegisterNoExport;
  }
  int32_t hr = entry();
  ::dlclose(library);
  return hr < 0 ? kRegisterCallFailed : kRegisterOk;
}

}  // namespace kwoupgrade
