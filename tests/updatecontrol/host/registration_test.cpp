// The module file itself: its exports, what DllRegisterServer writes into the registry store
// (key by key), registering twice, unregistering (the categories stay), failure codes without
// registry rights, creation by ProgID and the unload test, and its version block.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "control_fixture.h"
#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/version/version.h"
#include "platform/version/version_info.h"
#include "updatecontrol/host/type_info.h"

namespace kwoupgrade::test {

using namespace platform::com;
namespace reg = platform::registry;

namespace {

// Module path fixed at build time; it is used to load the module, as expected registry data and to
// read the version block.
const std::string kOcx = KWOUPGRADE_OCX_PATH;

// The module loaded as a host loads it.
class Module {
 public:
  // RTLD_NOW resolves every symbol at load, so an unresolved import makes the constructor throw
  // with the loader's message instead of failing at a later call.
  Module() : handle_(dlopen(kOcx.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) throw std::runtime_error(dlerror());
    // dlsym yields null for a missing export; the pointer then stays null, and each test that uses
    // it checks first.
    registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle_, kDllRegisterServer));
    unregisterServer = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle_, kDllUnregisterServer));
    getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle_, kDllGetClassObject));
    canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle_, kDllCanUnloadNow));
  }
  // handle_ is never null here because the constructor throws otherwise; the module is unloaded
  // when the Module leaves scope.
  ~Module() { dlclose(handle_); }

  DllRegisterServerFn registerServer = nullptr;
  DllUnregisterServerFn unregisterServer = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;

 private:
  void* handle_;
};

// The default value (name "") or a named value of HKCR\path; "<no key>" / "<no value>".
std::string value(const std::string& path, const std::string& name = "") {
  // Returns "<no key>" or "<no value>" instead of an empty string, so a failed comparison shows
  // which part is missing.
  reg::Key key;
  if (reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key) != reg::kSuccess) return "<no key>";
  std::string text;
  if (key.queryString(name, text) != reg::kSuccess) return "<no value>";
  return text;
}

bool keyExists(const std::string& path) {
  reg::Key key;
  return reg::Key::open(reg::Hive::ClassesRoot, path, reg::Access::Query, key) == reg::kSuccess;
}

// Everything before the last '/', without a trailing slash, e.g. "/x/KwoUpgrade.ocx" gives "/x";
// with no '/' rfind gives npos and the whole path is returned.
std::string folderOfOcx() { return kOcx.substr(0, kOcx.rfind('/')); }

const std::string kClsid = "CLSID\\" + guidToString(kKwoUpgradeControlClsid);
const std::string kPage = "CLSID\\" + guidToString(kKwoUpgradePropertyPageClsid);
const std::string kLib = "TypeLib\\" + guidToString(kKwoUpgradeLibid);
const std::string kScripting = guidToString(CATID_SafeForScripting);
const std::string kInitializing = guidToString(CATID_SafeForInitializing);

// Each row is key, value name and expected data, where an empty name means the key's default
// value.
void expectRegistered() {
  struct Expected {
    std::string key, name, value;
  };
  const std::string lib = guidToString(kKwoUpgradeLibid);
  const Expected expected[] = {
      {kLib + "\\1.0", "", "KwoUpgrade ActiveX Control module"},
      {kLib + "\\1.0\\409\\linux", "", kOcx},
      {kLib + "\\1.0\\FLAGS", "", "2"},
      {kLib + "\\1.0\\HELPDIR", "", folderOfOcx()},
      {"Interface\\" + guidToString(kDKwoUpgradeIid), "", "_DKwoUpgrade"},
      {"Interface\\" + guidToString(kDKwoUpgradeIid) + "\\TypeLib", "", lib},
      {"Interface\\" + guidToString(kDKwoUpgradeIid) + "\\TypeLib", "Version", "1.0"},
      {"Interface\\" + guidToString(kDKwoUpgradeIid) + "\\ProxyStubClsid32", "", guidToString(CLSID_PSDispatch)},
      {"Interface\\" + guidToString(kDKwoUpgradeEventsIid), "", "_DKwoUpgradeEvents"},
      {"Interface\\" + guidToString(kDKwoUpgradeEventsIid) + "\\TypeLib", "", lib},
      {kClsid, "", "KwoUpgrade Control"},
      {kClsid + "\\InprocServer32", "", kOcx},
      {kClsid + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kClsid + "\\ProgID", "", "tovix.KwoUpgradeCtrl.1"},
      {kClsid + "\\MiscStatus", "", "0"},
      {kClsid + "\\MiscStatus\\1", "", "131473"},  // 0x20191
      {kClsid + "\\ToolboxBitmap32", "", kOcx + ", 1"},
      {kClsid + "\\TypeLib", "", lib},
      {kClsid + "\\Version", "", "1.0"},
      {"tovix.KwoUpgradeCtrl.1", "", "KwoUpgrade Control"},
      {"tovix.KwoUpgradeCtrl.1\\CLSID", "", guidToString(kKwoUpgradeControlClsid)},
      {"Component Categories\\" + kScripting, "409", "Controls that are safely scriptable"},
      {"Component Categories\\" + kInitializing, "409", "Controls safely initializable from persistent data"},
      {kPage, "", "KwoUpgrade Property Page"},
      {kPage + "\\InprocServer32", "", kOcx},
      {kPage + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {kPage + "\\ProgID", "", "KWOUPGRADE.KwoUpgradePropPage.1"},
      {"KWOUPGRADE.KwoUpgradePropPage.1", "", "KwoUpgrade Property Page"},
      {"KWOUPGRADE.KwoUpgradePropPage.1\\CLSID", "", guidToString(kKwoUpgradePropertyPageClsid)},
  };
  // The key and value name are streamed with each failure so the row that differs is named.
  for (const Expected& e : expected) EXPECT_EQ(value(e.key, e.name), e.value) << e.key << " [" << e.name << "]";
  // These keys only need to exist (Control and both implemented categories) or to be absent
  // (Insertable); their data is not read.
  EXPECT_TRUE(keyExists(kClsid + "\\Control"));
  EXPECT_TRUE(keyExists(kClsid + "\\Implemented Categories\\" + kScripting));
  EXPECT_TRUE(keyExists(kClsid + "\\Implemented Categories\\" + kInitializing));
  EXPECT_FALSE(keyExists(kClsid + "\\Insertable"));
  EXPECT_FALSE(keyExists("tovix.KwoUpgradeCtrl.1\\Insertable"));
}

TEST(RegistrationTest, RegistersKeyByKeyTwiceAndUnregistersLeavingTheCategories) {
  HostEnv env;
  Module module;
  // Stops before any null export is called.
  ASSERT_TRUE(module.registerServer && module.unregisterServer && module.getClassObject && module.canUnloadNow);

  EXPECT_EQ(module.registerServer(), S_OK);
  expectRegistered();
  // A second registration must succeed and leave exactly the same keys and values.
  EXPECT_EQ(module.registerServer(), S_OK);
  expectRegistered();

  // Removes the control, page, type library, both ProgIDs and both interfaces.
  EXPECT_EQ(module.unregisterServer(), S_OK);
  for (const std::string& gone : {kClsid, kPage, kLib, std::string("tovix.KwoUpgradeCtrl.1"),
                                  std::string("KWOUPGRADE.KwoUpgradePropPage.1"),
                                  "Interface\\" + guidToString(kDKwoUpgradeIid),
                                  "Interface\\" + guidToString(kDKwoUpgradeEventsIid)})
    EXPECT_FALSE(keyExists(gone)) << gone;
  // The category descriptions are shared entries and must survive unregistration.
  EXPECT_EQ(value("Component Categories\\" + kScripting, "409"), "Controls that are safely scriptable");
  EXPECT_EQ(value("Component Categories\\" + kInitializing, "409"),
            "Controls safely initializable from persistent data");
}

TEST(RegistrationTest, WithoutRegistryRightsTheTypeLibraryFailsFirst) {
  HostEnv env;
  Module module;
  // Registers first, so the check after the read-only calls can prove that nothing was removed.
  ASSERT_EQ(module.registerServer(), S_OK);
  // With the registry made read-only, both registration and unregistration stop at the type
  // library step and return its self-registration code.
  setenv("KWO_REGISTRY_READONLY", "1", 1);
  EXPECT_EQ(module.registerServer(), SELFREG_E_TYPELIB);
  EXPECT_EQ(module.unregisterServer(), SELFREG_E_TYPELIB);
  // Cleared before the final reads so the flag does not reach later tests in the same process.
  unsetenv("KWO_REGISTRY_READONLY");
  expectRegistered();  // nothing was removed
}

TEST(RegistrationTest, CreatedByProgIdAndScriptedThroughTheModule) {
  HostEnv env;
  Module module;
  ASSERT_EQ(module.registerServer(), S_OK);
  {
    ComPtr<IDispatch> control;
    std::string error;
    ASSERT_EQ(createInstanceByProgId("tovix.KwoUpgradeCtrl.1", control, &error), S_OK) << error;
    // A live object from the module must keep it loaded.
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);

    DISPID id = 0;
    // The lower-case name must still resolve to kDispSetParentFullPathName.
    ASSERT_EQ(getDispId(control.get(), u"setparentfullpathname", &id), S_OK);
    EXPECT_EQ(id, kDispSetParentFullPathName);
    Variant arg(u"/opt/veltra/KwoPlayer.exe");
    EXPECT_EQ(invokeMethod(control.get(), id, &arg, 1), S_OK);

    ComPtr<IObjectSafety> safety;
    EXPECT_EQ(control.as(safety), S_OK);
    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(control.as(classInfo), S_OK);
    GUID source{};
    // The default source interface reported through class info must be the events dispatch
    // interface.
    EXPECT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &source), S_OK);
    EXPECT_EQ(source, kDKwoUpgradeEventsIid);

    ComPtr<IClassFactory> pageFactory;
    // The property page has its own class object in the same module.
    EXPECT_EQ(module.getClassObject(kKwoUpgradePropertyPageClsid, IID_IClassFactory, pageFactory.putVoid()), S_OK);
    ComPtr<IClassFactory> none;
    // An interface IID is not a class, so no class object is available for it.
    EXPECT_EQ(module.getClassObject(kDKwoUpgradeIid, IID_IClassFactory, none.putVoid()), CLASS_E_CLASSNOTAVAILABLE);
  }
  // All ComPtrs were released when the block closed, so the module may now be unloaded.
  EXPECT_EQ(module.canUnloadNow(), S_OK);
}

TEST(RegistrationTest, VersionBlockOfTheModule) {
  // Checks the file version and the OriginalFilename field, which is upper-case "KwoUpgrade.OCX"
  // while the file on disk ends in ".ocx".
  EXPECT_EQ(platform::FileVersionString(kOcx), "3.0.2.61");
  EXPECT_EQ(platform::FileVersionField(kOcx, "OriginalFilename"), "KwoUpgrade.OCX");
  EXPECT_EQ(kOcx.substr(kOcx.rfind('/') + 1), "KwoUpgrade.ocx");
}

}  // namespace

}  // namespace kwoupgrade::test
