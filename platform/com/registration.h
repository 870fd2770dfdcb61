// What a module's DllRegisterServer / DllUnregisterServer write under HKEY_CLASSES_ROOT in
// the registry store. Each helper returns S_OK, S_FALSE from an unregistration that found
// nothing to remove, or HRESULT_FROM_WIN32 of the store's status on failure (E_ACCESSDENIED
// without write rights). Nothing is rolled back after a failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/type_info.h"

namespace platform::com {

// The platform word of a type library's file entry ("win32" on Windows).
inline constexpr const char* kTypeLibPlatform = "linux";

// OLEMISC flags of a control's MiscStatus.
enum : uint32_t {
  OLEMISC_RECOMPOSEONRESIZE = 0x1,
  OLEMISC_CANTLINKINSIDE = 0x10,
  OLEMISC_INSIDEOUT = 0x80,
  OLEMISC_ACTIVATEWHENVISIBLE = 0x100,
  OLEMISC_SETCLIENTSITEFIRST = 0x20000,
};

struct ControlClassInfo {
  CLSID clsid;
  std::string progId;                      // "tovix.KwoUpgradeCtrl.1"
  std::string typeName;                    // "KwoUpgrade Control"
  std::string modulePath;                  // the module's file (ModuleState::path())
  std::string threadingModel = "Apartment";
  uint32_t miscStatus = 0;                 // OLEMISC_* flags
  int toolboxBitmap = 1;                   // resource number in "path, 1"
  GUID libid;
  uint16_t majorVersion = 1;               // of the type library: "Version" = "1.0"
  uint16_t minorVersion = 0;
  bool insertable = false;
};

// Writes, under HKCR:
//   CLSID\{clsid}                    (default) = typeName
//   CLSID\{clsid}\InprocServer32     (default) = modulePath, ThreadingModel = threadingModel
//   CLSID\{clsid}\ProgID             (default) = progId
//   CLSID\{clsid}\Control
//   CLSID\{clsid}\Insertable         only when insertable (and <progId>\Insertable)
//   CLSID\{clsid}\MiscStatus         (default) = "0"
//   CLSID\{clsid}\MiscStatus\1       (default) = miscStatus in decimal ("131473")
//   CLSID\{clsid}\ToolboxBitmap32    (default) = "modulePath, toolboxBitmap"
//   CLSID\{clsid}\TypeLib            (default) = {libid}
//   CLSID\{clsid}\Version            (default) = "major.minor"
//   <progId>                         (default) = typeName
//   <progId>\CLSID                   (default) = {clsid}
HRESULT registerControlClass(const ControlClassInfo& info);

// A property page: CLSID\{clsid} (default) = typeName and its InprocServer32 with
// ThreadingModel.
HRESULT registerPropertyPage(const CLSID& clsid, std::string_view typeName, std::string_view modulePath,
                             std::string_view threadingModel = "Apartment");

// Removes CLSID\{clsid} and, when `progId` is not empty, HKCR\<progId>, each with everything
// below it. S_FALSE when neither was there.
HRESULT unregisterClass(const CLSID& clsid, std::string_view progId = {});

// Writes the type library's entry and one Interface entry per dispinterface:
//   TypeLib\{libid}\<major>.<minor>           (default) = helpString (the name when empty)
//   TypeLib\{libid}\<ver>\<lcid hex>\linux    (default) = modulePath
//   TypeLib\{libid}\<ver>\FLAGS               (default) = libFlags in decimal
//   TypeLib\{libid}\<ver>\HELPDIR             (default) = helpDir
//   Interface\{iid}                           (default) = interface name
//   Interface\{iid}\ProxyStubClsid, ProxyStubClsid32  (default) = CLSID_PSDispatch
//   Interface\{iid}\TypeLib                   (default) = {libid}, Version = "<ver>"
// Version numbers are written in hexadecimal, as the type library registry does ("1.0").
HRESULT registerTypeLibrary(const TypeLibrary& lib, std::string_view modulePath, std::string_view helpDir);

// Removes TypeLib\{libid}\<ver> (and TypeLib\{libid} when no other version is left) and the
// Interface entries of its dispinterfaces that still name this library. S_FALSE when the
// version was not registered.
HRESULT unregisterTypeLibrary(const TypeLibrary& lib);

// The folder of a file path without the trailing '/' (the HELPDIR of a module).
std::string folderOf(std::string_view path);

}  // namespace platform::com
