// Creating objects as a host does: ProgID -> HKCR\<ProgID>\CLSID -> HKCR\CLSID\{...}\InprocServer32
// -> dlopen -> DllGetClassObject(clsid, IID_IClassFactory) -> CreateInstance.
//
// A loaded module stays loaded (one dlopen handle per file, kept by this process) until
// freeUnusedModules() finds that its DllCanUnloadNow says S_OK. Host-side only: a module never
// needs this.
//
// Errors: REGDB_E_CLASSNOTREG for a ProgID or CLSID that is not registered (or has no
// InprocServer32); HRESULT_MOD_NOT_FOUND when the file cannot be loaded and
// HRESULT_PROC_NOT_FOUND when it lacks DllGetClassObject, with the loader's text in *error;
// otherwise what the module's factory returned (CLASS_E_CLASSNOTAVAILABLE, E_NOINTERFACE...).
#pragma once

#include <string>
#include <string_view>

#include "platform/com/class_factory.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace platform::com {

HRESULT clsidFromProgId(std::string_view progId, CLSID* clsid);
// The registered module file of a class (InprocServer32's default value).
HRESULT inprocServerPath(const CLSID& clsid, std::string* path);

// The class object of `clsid` queried for `riid` (usually IID_IClassFactory).
HRESULT getClassObject(const CLSID& clsid, const IID& riid, void** out, std::string* error = nullptr);
// A new object of `clsid` queried for `riid`.
HRESULT createInstance(const CLSID& clsid, const IID& riid, void** out, std::string* error = nullptr);
HRESULT createInstanceByProgId(std::string_view progId, const IID& riid, void** out, std::string* error = nullptr);

template <class I>
HRESULT createInstanceByProgId(std::string_view progId, ComPtr<I>& out, std::string* error = nullptr) {
  return createInstanceByProgId(progId, I::iid, out.putVoid(), error);
}

// Unloads every module this process loaded whose DllCanUnloadNow returns S_OK (one without
// that export stays). Returns how many were unloaded.
int freeUnusedModules();

}  // namespace platform::com
