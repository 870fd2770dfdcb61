/*
 * Maps registry entries to a loaded module and asks it for class objects and instances. A call
 * goes clsidFromProgId, then inprocServerPath, loadModule, the module's DllGetClassObject and the
 * factory's CreateInstance. Loaded modules are cached by path in one map guarded by one mutex;
 * loadModule fills it and freeUnusedModules removes entries. Callers get copies of cache entries,
 * whose handles the map owns.
 */
#include "platform/com/activation.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/com/module.h"
#include "platform/library/elf_object.h"
#include "platform/registry/registry.h"

namespace platform::com {
namespace reg = platform::registry;

namespace {

// Copied out to callers; the handle belongs to the map entry, and canUnloadNow stays null when the
// module lacks that export.
struct LoadedModule {
  void* handle = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
};

// Function-local statics are built on first use, so these exist whenever a call arrives, whatever
// the static initialisation order.
std::mutex& modulesMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, LoadedModule>& modules() {
  static std::map<std::string, LoadedModule> m;
  return m;
}

// Reads a key's default value under HKCR. A missing key or value becomes REGDB_E_CLASSNOTREG; any
// other status, success included, goes through HRESULT_FROM_WIN32.
HRESULT readDefault(const std::string& path, std::string& out) {
  reg::Key key;
  reg::Status st = reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key);
  if (st == reg::kSuccess) st = key.queryString("", out);
  if (st == reg::kFileNotFound) return REGDB_E_CLASSNOTREG;
  return HRESULT_FROM_WIN32(st);
}

HRESULT loadModule(const std::string& path, LoadedModule& out, std::string* error) {
  // The lock is held across dlopen, so two threads asking for one path load it once and get one
  // map entry.
  std::lock_guard<std::mutex> lock(modulesMutex());
  auto it = modules().find(path);
  if (it != modules().end()) {
    out = it->second;
    return S_OK;
  }
  // A truncated module would kill the host inside the loader (SIGBUS).
  if (path.find('/') != std::string::npos && !isWholeElfObject(path, error)) return HRESULT_MOD_NOT_FOUND;
  // Clears any earlier loader error, so the text read after a failure belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here rather than at some later call; RTLD_LOCAL keeps
  // the module's symbols out of other lookups.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    if (error) *error = text ? text : ("cannot load " + path);
    return HRESULT_MOD_NOT_FOUND;
  }
  LoadedModule m;
  m.handle = handle;
  m.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, kDllGetClassObject));
  m.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, kDllCanUnloadNow));
  // Nothing is cached on this path, so a later request tries the file again.
  if (!m.getClassObject) {
    if (error) *error = path + ": no export " + kDllGetClassObject;
    dlclose(handle);
    return HRESULT_PROC_NOT_FOUND;
  }
  modules().emplace(path, m);
  out = m;
  return S_OK;
}

}  // namespace

HRESULT clsidFromProgId(std::string_view progId, CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = GUID_NULL;
  // A backslash would make the key path reach past the ProgID: "A\\B" would read HKCR\A\B\CLSID.
  if (progId.empty() || progId.find('\\') != std::string_view::npos) return REGDB_E_CLASSNOTREG;
  std::string text;
  HRESULT hr = readDefault(std::string(progId) + "\\CLSID", text);
  if (FAILED(hr)) return hr;
  auto g = parseGuid(text);
  if (!g) return REGDB_E_CLASSNOTREG;
  *clsid = *g;
  return S_OK;
}

HRESULT inprocServerPath(const CLSID& clsid, std::string* path) {
  if (!path) return E_POINTER;
  path->clear();
  HRESULT hr = readDefault("CLSID\\" + guidToString(clsid) + "\\InprocServer32", *path);
  // A registered class with an empty module path counts as unregistered.
  if (SUCCEEDED(hr) && path->empty()) return REGDB_E_CLASSNOTREG;
  return hr;
}

HRESULT getClassObject(const CLSID& clsid, const IID& riid, void** out, std::string* error) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::string path;
  HRESULT hr = inprocServerPath(clsid, &path);
  if (FAILED(hr)) {
    if (error) *error = "class " + guidToString(clsid) + " is not registered";
    return hr;
  }
  LoadedModule m;
  hr = loadModule(path, m, error);
  if (FAILED(hr)) return hr;
  // The module's own HRESULT is returned unchanged.
  return m.getClassObject(clsid, riid, out);
}

HRESULT createInstance(const CLSID& clsid, const IID& riid, void** out, std::string* error) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.putVoid(), error);
  if (FAILED(hr)) return hr;
  // A factory reported as success but left null is turned into E_UNEXPECTED rather than called.
  if (!factory) return E_UNEXPECTED;
  // The null outer object means the new object is never aggregated.
  return factory->CreateInstance(nullptr, riid, out);
}

HRESULT createInstanceByProgId(std::string_view progId, const IID& riid, void** out, std::string* error) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CLSID clsid;
  HRESULT hr = clsidFromProgId(progId, &clsid);
  if (FAILED(hr)) {
    if (error) *error = "ProgID '" + std::string(progId) + "' is not registered";
    return hr;
  }
  return createInstance(clsid, riid, out, error);
}

int freeUnusedModules() {
  std::lock_guard<std::mutex> lock(modulesMutex());
  int unloaded = 0;
  for (auto it = modules().begin(); it != modules().end();) {
    const LoadedModule& m = it->second;
    // A module without DllCanUnloadNow is never unloaded here.
    if (m.canUnloadNow && m.canUnloadNow() == S_OK) {
      dlclose(m.handle);
      it = modules().erase(it);
      ++unloaded;
    } else {
      ++it;
    }
  }
  return unloaded;
}

}  // namespace platform::com
