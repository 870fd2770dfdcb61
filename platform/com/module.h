// The four functions a component module exports, shared by modules and the hosts that load
// them (activation.h, server_file.h).
//
// A module is a shared object that links kwo_platform statically, as the host does. Build it
// with hidden visibility and keep the platform library's symbols out of its dynamic symbol
// table (`-fvisibility=hidden` and `-Wl,--exclude-libs,ALL`), so the module always uses its
// own copy of the platform code and exports exactly these four functions (KWO_COM_EXPORT).
// Keep the module's own state (a ModuleState for DllCanUnloadNow, its class factories) in the
// module's sources. The module finds its own file for InprocServer32 with ModuleState::path().
//
//   ModuleState g_module;
//   KWO_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
//     if (!out) return E_POINTER;
//     *out = nullptr;
//     if (clsid != kMyClsid) return CLASS_E_CLASSNOTAVAILABLE;
//     ClassFactory::Create create = &createObject<MyControl>;  // MyControl holds a ModuleLock
//     return createObject<ClassFactory>(iid, out, create, &g_module);
//   }
//   KWO_COM_EXPORT HRESULT DllCanUnloadNow() { return g_module.canUnloadNow(); }
//
// tests/fixtures/comserver is a complete small module (exports, registration, events).
#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#define KWO_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Writes the module's registration (type library, classes, categories): S_OK, or
// SELFREG_E_TYPELIB / SELFREG_E_CLASS.
KWO_COM_EXPORT platform::com::HRESULT DllRegisterServer();
// Removes what DllRegisterServer wrote (the component categories themselves stay).
KWO_COM_EXPORT platform::com::HRESULT DllUnregisterServer();
// The class factory of `clsid` queried for `iid` (IID_IClassFactory), or
// CLASS_E_CLASSNOTAVAILABLE.
KWO_COM_EXPORT platform::com::HRESULT DllGetClassObject(const platform::com::GUID& clsid,
                                                       const platform::com::GUID& iid, void** out);
// S_OK when no object or server lock of the module is alive, else S_FALSE.
KWO_COM_EXPORT platform::com::HRESULT DllCanUnloadNow();

namespace platform::com {

inline constexpr const char* kDllRegisterServer = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServer = "DllUnregisterServer";
inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";

using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();
using DllGetClassObjectFn = HRESULT (*)(const GUID& clsid, const GUID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();

}  // namespace platform::com
