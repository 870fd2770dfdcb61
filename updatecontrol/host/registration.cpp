/*
 * Writes and removes the registry entries for the module's type library, its control class and its
 * property page. Each step chains its sub-steps through one HRESULT and stops at the first
 * failure. The unnamed-namespace helpers each touch either one classes-root default value or one
 * category record of the control's CLSID.
 */
#include "updatecontrol/host/registration.h"

#include "platform/com/categories.h"
#include "platform/com/registration.h"
#include "platform/registry/registry.h"
#include "updatecontrol/host/type_info.h"

namespace kwoupgrade {

using namespace platform::com;
namespace reg = platform::registry;

namespace {

constexpr uint32_t kCategoryLocale = 1033;
constexpr uint32_t kControlMiscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                                        OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
// Pins the combined flag word, so adding or dropping a flag above fails the build until this value
// is changed too.
static_assert(kControlMiscStatus == 0x20191);

// Creates or opens the key and sets its default value; a failed create skips the write, and the
// create's status becomes the HRESULT.
HRESULT setClassesRootValue(const std::string& path, std::string_view value) {
  reg::Key key;
  reg::Status st = reg::Key::create(reg::Hive::ClassesRoot, path, reg::Access::Full, key);
  if (st == reg::kSuccess) st = key.setString("", value);
  return HRESULT_FROM_WIN32(st);
}

// Registers a single category record under kCategoryLocale; each caller passes its own
// description.
HRESULT createCategory(const CATID& catid, const char16_t* description) {
  const CategoryInfo info[] = {{catid, kCategoryLocale, description}};
  return CategoryManager().RegisterCategories(info);
}

// Only the control's class is marked; the property page gets no categories.
HRESULT markImplemented(const CATID& catid) {
  const CATID ids[] = {catid};
  return CategoryManager().RegisterClassImplCategories(kKwoUpgradeControlClsid, ids);
}

HRESULT unmarkImplemented(const CATID& catid) {
  const CATID ids[] = {catid};
  return CategoryManager().UnRegisterClassImplCategories(kKwoUpgradeControlClsid, ids);
}

}  // namespace

HRESULT RegisterControlClass(const std::string& modulePath) {
  HRESULT hr = createCategory(CATID_SafeForScripting, u"Controls that are safely scriptable");
  if (SUCCEEDED(hr)) hr = markImplemented(CATID_SafeForScripting);
  if (SUCCEEDED(hr)) hr = createCategory(CATID_SafeForInitializing, u"Controls safely initializable from persistent data");
  if (SUCCEEDED(hr)) hr = markImplemented(CATID_SafeForInitializing);
  // A category failure returns before any class keys are written, so the class is never registered
  // without both category marks.
  if (FAILED(hr)) return hr;

  ControlClassInfo info;
  info.clsid = kKwoUpgradeControlClsid;
  info.progId = kKwoUpgradeControlProgId;
  info.typeName = kKwoUpgradeControlTypeName;
  info.modulePath = modulePath;
  info.threadingModel = "Apartment";
  info.miscStatus = kControlMiscStatus;
  info.toolboxBitmap = 1;
  info.libid = kKwoUpgradeLibid;
  info.majorVersion = 1;
  info.minorVersion = 0;
  info.insertable = false;
  return registerControlClass(info);
}

HRESULT UnregisterControlClass() {
  HRESULT hr = unmarkImplemented(CATID_SafeForScripting);
  if (SUCCEEDED(hr)) hr = unmarkImplemented(CATID_SafeForInitializing);
  if (SUCCEEDED(hr)) hr = unregisterClass(kKwoUpgradeControlClsid, kKwoUpgradeControlProgId);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT RegisterPropertyPageClass(const std::string& modulePath) {
  // The page is also reachable by its ProgID, like the control.
  const std::string clsid = guidToString(kKwoUpgradePropertyPageClsid);
  HRESULT hr = registerPropertyPage(kKwoUpgradePropertyPageClsid, kKwoUpgradePropertyPageTypeName, modulePath, "Apartment");
  // The three writes link the CLSID and the ProgID both ways: CLSID\{page guid}\ProgID holds the
  // ProgID, the ProgID key holds the type name, and ProgID\CLSID holds the GUID string made above.
  if (SUCCEEDED(hr)) hr = setClassesRootValue("CLSID\\" + clsid + "\\ProgID", kKwoUpgradePropertyPageProgId);
  if (SUCCEEDED(hr)) hr = setClassesRootValue(kKwoUpgradePropertyPageProgId, kKwoUpgradePropertyPageTypeName);
  if (SUCCEEDED(hr)) hr = setClassesRootValue(std::string(kKwoUpgradePropertyPageProgId) + "\\CLSID", clsid);
  return hr;
}

HRESULT UnregisterPropertyPageClass() {
  HRESULT hr = unregisterClass(kKwoUpgradePropertyPageClsid, kKwoUpgradePropertyPageProgId);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT RegisterKwoUpgradeModule(const std::string& modulePath) {
  // Only SELFREG codes leave here, and an earlier step's entries are not removed when a later step
  // fails.
  if (FAILED(registerTypeLibrary(KwoUpgradeTypeLibrary(), modulePath, folderOf(modulePath)))) return SELFREG_E_TYPELIB;
  if (FAILED(RegisterControlClass(modulePath))) return SELFREG_E_CLASS;
  if (FAILED(RegisterPropertyPageClass(modulePath))) return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT UnregisterKwoUpgradeModule() {
  // Stops at the first failure, so the remaining classes stay registered.
  if (FAILED(unregisterTypeLibrary(KwoUpgradeTypeLibrary()))) return SELFREG_E_TYPELIB;
  if (FAILED(UnregisterControlClass())) return SELFREG_E_CLASS;
  if (FAILED(UnregisterPropertyPageClass())) return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace kwoupgrade
