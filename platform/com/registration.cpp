/*
 * Writes and removes the HKEY_CLASSES_ROOT entries of controls, property pages and type libraries.
 * Every write goes through setValue or createKey, which turn the store's status into an HRESULT,
 * and steps chains such writes so the first failure ends the sequence. Removal goes through
 * deleteTree, which reports a missing key as S_FALSE, and the unregister functions combine those
 * results so that S_OK means something was removed.
 */
#include "platform/com/registration.h"

#include <cstdio>

#include "platform/registry/registry.h"

namespace platform::com {
namespace reg = platform::registry;

namespace {

// Creates HKCR\path and sets one string value ("" = the default value).
HRESULT setValue(const std::string& path, std::string_view name, std::string_view value) {
  reg::Key key;
  reg::Status st = reg::Key::create(reg::Hive::ClassesRoot, path, reg::Access::Full, key);
  // The value is only set when creating the key succeeded, so the returned status is the first
  // failing one.
  if (st == reg::kSuccess) st = key.setString(name, value);
  return HRESULT_FROM_WIN32(st);
}

HRESULT createKey(const std::string& path) {
  reg::Key key;
  return HRESULT_FROM_WIN32(reg::Key::create(reg::Hive::ClassesRoot, path, reg::Access::Full, key));
}

// Deletes HKCR\path; S_FALSE when it was not there.
HRESULT deleteTree(const std::string& path) {
  reg::Status st = reg::deleteKeyTree(reg::Hive::ClassesRoot, path);
  if (st == reg::kFileNotFound) return S_FALSE;
  return HRESULT_FROM_WIN32(st);
}

std::string versionText(uint16_t major, uint16_t minor) {
  char buf[16];
  // Both parts are hexadecimal: major 1 and minor 10 give "1.a".
  std::snprintf(buf, sizeof buf, "%x.%x", major, minor);
  return buf;
}

std::string clsidKey(const CLSID& clsid) { return "CLSID\\" + guidToString(clsid); }

// Runs the steps in order; the first failure ends them.
template <class... Steps>
HRESULT steps(Steps&&... s) {
  // The fold runs each lambda left to right and skips the rest once hr is negative; S_FALSE counts
  // as success and lets the next step run. Steps already done stay written.
  HRESULT hr = S_OK;
  ((SUCCEEDED(hr) ? (void)(hr = s()) : (void)0), ...);
  return hr;
}

bool isKeyEmpty(const std::string& path) {
  reg::Key key;
  // A key that cannot be opened counts as not empty, so unregisterTypeLibrary leaves it alone; an
  // open key is empty when index 0 yields neither a subkey nor a value.
  if (reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key) != reg::kSuccess) return false;
  std::string name;
  reg::Value value;
  return key.enumSubkey(0, name) == reg::kNoMoreItems && key.enumValue(0, value) == reg::kNoMoreItems;
}

}  // namespace

// Example: "/opt/m/lib.so" gives "/opt/m", "/lib.so" gives "/", and "lib.so" with no slash gives
// an empty string.
std::string folderOf(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

HRESULT registerControlClass(const ControlClassInfo& info) {
  const std::string key = clsidKey(info.clsid);
  const std::string clsidText = guidToString(info.clsid);
  char misc[16];
  // Decimal text of the flags: SETCLIENTSITEFIRST, ACTIVATEWHENVISIBLE, INSIDEOUT, CANTLINKINSIDE
  // and RECOMPOSEONRESIZE together are 131072+256+128+16+1 = 131473.
  std::snprintf(misc, sizeof misc, "%u", info.miscStatus);
  const std::string bitmap = info.modulePath + ", " + std::to_string(info.toolboxBitmap);
  // The CLSID entries are written before the ProgID ones, and a failure partway leaves the earlier
  // keys in place. Steps for an empty progId, or for Insertable when the control is not
  // insertable, return S_OK without touching the store.
  return steps([&] { return setValue(key, "", info.typeName); },
               [&] { return setValue(key + "\\InprocServer32", "", info.modulePath); },
               [&] { return setValue(key + "\\InprocServer32", "ThreadingModel", info.threadingModel); },
               [&] { return info.progId.empty() ? S_OK : setValue(key + "\\ProgID", "", info.progId); },
               [&] { return createKey(key + "\\Control"); },
               [&] { return info.insertable ? createKey(key + "\\Insertable") : S_OK; },
               [&] { return setValue(key + "\\MiscStatus", "", "0"); },
               [&] { return setValue(key + "\\MiscStatus\\1", "", misc); },
               [&] { return setValue(key + "\\ToolboxBitmap32", "", bitmap); },
               [&] { return setValue(key + "\\TypeLib", "", guidToString(info.libid)); },
               [&] { return setValue(key + "\\Version", "", versionText(info.majorVersion, info.minorVersion)); },
               [&] { return info.progId.empty() ? S_OK : setValue(info.progId, "", info.typeName); },
               [&] { return info.progId.empty() ? S_OK : setValue(info.progId + "\\CLSID", "", clsidText); },
               [&] {
                 return info.progId.empty() || !info.insertable ? S_OK : createKey(info.progId + "\\Insertable");
               });
}

HRESULT registerPropertyPage(const CLSID& clsid, std::string_view typeName, std::string_view modulePath,
                             std::string_view threadingModel) {
  const std::string key = clsidKey(clsid);
  return steps([&] { return setValue(key, "", typeName); },
               [&] { return setValue(key + "\\InprocServer32", "", modulePath); },
               [&] { return setValue(key + "\\InprocServer32", "ThreadingModel", threadingModel); });
}

HRESULT unregisterClass(const CLSID& clsid, std::string_view progId) {
  HRESULT a = deleteTree(clsidKey(clsid));
  if (FAILED(a)) return a;
  HRESULT b = progId.empty() ? S_FALSE : deleteTree(std::string(progId));
  if (FAILED(b)) return b;
  // A missing CLSID key does not stop the ProgID deletion; b defaults to S_FALSE for an empty
  // progId.
  return a == S_OK || b == S_OK ? S_OK : S_FALSE;
}

HRESULT registerTypeLibrary(const TypeLibrary& lib, std::string_view modulePath, std::string_view helpDir) {
  const std::string libidText = guidToString(lib.libid);
  const std::string version = versionText(lib.majorVersion, lib.minorVersion);
  const std::string key = "TypeLib\\" + libidText + "\\" + version;
  char lcid[16];
  // Locale id in hexadecimal without padding: 0x409 gives "409", 0 gives "0".
  std::snprintf(lcid, sizeof lcid, "%x", lib.lcid);
  const char* title = lib.helpString && *lib.helpString ? lib.helpString : lib.name;
  HRESULT hr = steps([&] { return setValue(key, "", title); },
                     [&] { return setValue(key + "\\" + lcid + "\\" + kTypeLibPlatform, "", modulePath); },
                     [&] { return setValue(key + "\\FLAGS", "", std::to_string(lib.libFlags)); },
                     [&] { return setValue(key + "\\HELPDIR", "", helpDir); });
  // Only dispinterfaces get Interface entries. The check at the top of each pass stops the loop
  // after a failing library or interface write, and that failure is returned.
  for (const TypeDesc* t : lib.types) {
    if (FAILED(hr)) break;
    if (t->kind != TypeKind::Dispatch) continue;
    const std::string ikey = "Interface\\" + guidToString(t->guid);
    const std::string proxy = guidToString(CLSID_PSDispatch);
    hr = steps([&] { return setValue(ikey, "", t->name); },
               [&] { return setValue(ikey + "\\ProxyStubClsid", "", proxy); },
               [&] { return setValue(ikey + "\\ProxyStubClsid32", "", proxy); },
               [&] { return setValue(ikey + "\\TypeLib", "", libidText); },
               [&] { return setValue(ikey + "\\TypeLib", "Version", version); });
  }
  return hr;
}

HRESULT unregisterTypeLibrary(const TypeLibrary& lib) {
  const std::string libidText = guidToString(lib.libid);
  const std::string libKey = "TypeLib\\" + libidText;
  // S_FALSE here when this version was never registered; it stays the result unless an interface
  // entry is removed below.
  HRESULT found = deleteTree(libKey + "\\" + versionText(lib.majorVersion, lib.minorVersion));
  if (FAILED(found)) return found;
  if (isKeyEmpty(libKey)) {
    HRESULT hr = deleteTree(libKey);
    if (FAILED(hr)) return hr;
  }
  for (const TypeDesc* t : lib.types) {
    if (t->kind != TypeKind::Dispatch) continue;
    const std::string ikey = "Interface\\" + guidToString(t->guid);
    reg::Key key;
    // An interface with no TypeLib key or no readable default value is left in place.
    if (reg::Key::open(reg::Hive::ClassesRoot, ikey + "\\TypeLib", reg::Access::Query, key) != reg::kSuccess) continue;
    std::string owner;
    if (key.queryString("", owner) != reg::kSuccess) continue;
    key.close();
    if (parseGuid(owner) != lib.libid) continue;  // another library took the interface over
    HRESULT hr = deleteTree(ikey);
    if (FAILED(hr)) return hr;
    // Removing any interface entry makes the result S_OK even when the version key was already
    // gone; a deletion that finds nothing leaves found unchanged.
    if (hr == S_OK) found = S_OK;
  }
  return found;
}

}  // namespace platform::com
