// What class, property page and type library registration write under HKEY_CLASSES_ROOT.
#include "platform/com/registration.h"

#include <gtest/gtest.h>

#include "temp_registry.h"

namespace {
using namespace platform::com;
using comtest::classesDefault;
using comtest::classesKeyExists;

// Five identifiers that differ only in their last digit: the class, its property page, the library
// and two dispinterfaces.
constexpr CLSID kClsid = makeGuid("{A0B1C2D3-1111-4222-8333-944455566601}");
constexpr CLSID kPageClsid = makeGuid("{A0B1C2D3-1111-4222-8333-944455566602}");
constexpr GUID kLibid = makeGuid("{A0B1C2D3-1111-4222-8333-944455566603}");
constexpr IID kDispIid = makeGuid("{A0B1C2D3-1111-4222-8333-944455566604}");
constexpr IID kEventIid = makeGuid("{A0B1C2D3-1111-4222-8333-944455566605}");

constexpr TypeDesc kDisp{TypeKind::Dispatch, "_DSample", kDispIid, "Dispatch interface for Sample Control",
                         TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE};
constexpr TypeDesc kEvents{TypeKind::Dispatch, "_DSampleEvents", kEventIid, "Event interface for Sample Control",
                           TYPEFLAG_FDISPATCHABLE};
// The coclass lists the dispatch and event interfaces after an empty member list; it is itself no
// interface, as the type library test checks.
constexpr TypeDesc kClass{TypeKind::CoClass, "Sample", kClsid, "Sample Control",
                          TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL, {}, &kDisp, &kEvents};
constexpr const TypeDesc* kTypes[] = {&kDisp, &kEvents, &kClass};
// The library lists all three types, and its version appears as 1.0 under TypeLib.
constexpr TypeLibrary kLib{"SAMPLELib", kLibid, 1, 0, 0, "Sample ActiveX Control module", "Sample.hlp",
                           LIBFLAG_FCONTROL, kTypes};

// Builds the control description most tests register; the module path serves both as the server
// and as the toolbox bitmap source.
ControlClassInfo sampleControl() {
  ControlClassInfo info;
  info.clsid = kClsid;
  info.progId = "sample.SampleCtrl.1";
  info.typeName = "Sample Control";
  info.modulePath = "/opt/sample/Sample.ocx";
  info.miscStatus = OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST | OLEMISC_INSIDEOUT |
                    OLEMISC_CANTLINKINSIDE | OLEMISC_RECOMPOSEONRESIZE;
  info.libid = kLibid;
  return info;
}

struct Expected {
  std::string key;
  std::string name;
  std::string value;
};

void expectValues(const std::vector<Expected>& values) {
  // Each failure names the key and the value name it looked at.
  for (const auto& e : values) EXPECT_EQ(classesDefault(e.key, e.name), e.value) << e.key << " [" << e.name << "]";
}

class ComRegistrationTest : public ::testing::Test {
 protected:
  // Unregistering first clears anything an earlier test left behind; the results are ignored
  // because there may be nothing to remove.
  void SetUp() override {
    comtest::useTempRegistry();
    unregisterClass(kClsid, "sample.SampleCtrl.1");
    unregisterClass(kPageClsid);
    unregisterTypeLibrary(kLib);
  }
  // clsidKey is the path under the classes root that most checks start from.
  const std::string clsidKey = "CLSID\\" + guidToString(kClsid);
};

TEST_F(ComRegistrationTest, AControlClassWritesWhatAControlRegistrationWrites) {
  ASSERT_EQ(registerControlClass(sampleControl()), S_OK);
  // The server runs apartment-threaded, MiscStatus holds 0 with the flags in subkey 1 as decimal
  // text, and the bitmap entry is the module path with ", 1" appended.
  expectValues({
      {clsidKey, "", "Sample Control"},
      {clsidKey + "\\InprocServer32", "", "/opt/sample/Sample.ocx"},
      {clsidKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {clsidKey + "\\ProgID", "", "sample.SampleCtrl.1"},
      {clsidKey + "\\MiscStatus", "", "0"},
      {clsidKey + "\\MiscStatus\\1", "", "131473"},
      {clsidKey + "\\ToolboxBitmap32", "", "/opt/sample/Sample.ocx, 1"},
      {clsidKey + "\\TypeLib", "", guidToString(kLibid)},
      {clsidKey + "\\Version", "", "1.0"},
      {"sample.SampleCtrl.1", "", "Sample Control"},
      {"sample.SampleCtrl.1\\CLSID", "", guidToString(kClsid)},
  });
  EXPECT_TRUE(classesKeyExists(clsidKey + "\\Control"));
  EXPECT_FALSE(classesKeyExists(clsidKey + "\\Insertable"));
  EXPECT_FALSE(classesKeyExists("sample.SampleCtrl.1\\Insertable"));
  // The view of HKCR is HKLM\Software\Classes.
  platform::registry::Key key;
  EXPECT_EQ(platform::registry::Key::open(platform::registry::Hive::LocalMachine,
                                          "Software\\Classes\\" + clsidKey + "\\InprocServer32",
                                          platform::registry::Access::Query, key),
            platform::registry::kSuccess);

  ASSERT_EQ(registerControlClass(sampleControl()), S_OK) << "registering twice succeeds";
  auto insertable = sampleControl();
  // Insertable keys appear only when insertable is set, under both the CLSID and the ProgID.
  insertable.insertable = true;
  ASSERT_EQ(registerControlClass(insertable), S_OK);
  EXPECT_TRUE(classesKeyExists(clsidKey + "\\Insertable"));
  EXPECT_TRUE(classesKeyExists("sample.SampleCtrl.1\\Insertable"));
}

TEST_F(ComRegistrationTest, UnregisteringRemovesTheClassAndItsProgId) {
  ASSERT_EQ(registerControlClass(sampleControl()), S_OK);
  EXPECT_EQ(unregisterClass(kClsid, "sample.SampleCtrl.1"), S_OK);
  EXPECT_FALSE(classesKeyExists(clsidKey));
  EXPECT_FALSE(classesKeyExists("sample.SampleCtrl.1"));
  // A second unregister reports S_FALSE, not an error.
  EXPECT_EQ(unregisterClass(kClsid, "sample.SampleCtrl.1"), S_FALSE) << "nothing left to remove";
}

TEST_F(ComRegistrationTest, APropertyPageIsAClassWithItsServer) {
  // A property page gets a name and a server but no Control key.
  ASSERT_EQ(registerPropertyPage(kPageClsid, "Sample Property Page", "/opt/sample/Sample.ocx"), S_OK);
  const std::string key = "CLSID\\" + guidToString(kPageClsid);
  expectValues({{key, "", "Sample Property Page"},
                {key + "\\InprocServer32", "", "/opt/sample/Sample.ocx"},
                {key + "\\InprocServer32", "ThreadingModel", "Apartment"}});
  EXPECT_FALSE(classesKeyExists(key + "\\Control"));
  EXPECT_EQ(unregisterClass(kPageClsid), S_OK);
  EXPECT_FALSE(classesKeyExists(key));
}

TEST_F(ComRegistrationTest, TheTypeLibraryAndItsDispinterfaces) {
  ASSERT_EQ(registerTypeLibrary(kLib, "/opt/sample/Sample.ocx", "/opt/sample"), S_OK);
  // Each version gets its own subkey, which holds the library text, the server path, the flags and
  // the help folder.
  const std::string lib = "TypeLib\\" + guidToString(kLibid) + "\\1.0";
  // This is the text of CLSID_PSDispatch, as the GUID tests show.
  const std::string proxy = "{00020420-0000-0000-C000-000000000046}";
  std::vector<Expected> values = {
      {lib, "", "Sample ActiveX Control module"},
      {lib + "\\0\\linux", "", "/opt/sample/Sample.ocx"},
      {lib + "\\FLAGS", "", "2"},
      {lib + "\\HELPDIR", "", "/opt/sample"},
  };
  // Every dispinterface gets its name, both proxy-stub keys and a link back to the library with
  // its version.
  for (const TypeDesc* t : {&kDisp, &kEvents}) {
    const std::string key = "Interface\\" + guidToString(t->guid);
    values.push_back({key, "", t->name});
    values.push_back({key + "\\ProxyStubClsid", "", proxy});
    values.push_back({key + "\\ProxyStubClsid32", "", proxy});
    values.push_back({key + "\\TypeLib", "", guidToString(kLibid)});
    values.push_back({key + "\\TypeLib", "Version", "1.0"});
  }
  expectValues(values);
  EXPECT_FALSE(classesKeyExists("Interface\\" + guidToString(kClsid))) << "a coclass is no interface";

  // Unregistering removes the library key and both interface keys.
  EXPECT_EQ(unregisterTypeLibrary(kLib), S_OK);
  EXPECT_FALSE(classesKeyExists("TypeLib\\" + guidToString(kLibid)));
  EXPECT_FALSE(classesKeyExists("Interface\\" + guidToString(kDispIid)));
  EXPECT_FALSE(classesKeyExists("Interface\\" + guidToString(kEventIid)));
  // Unregistering a library that is already gone returns S_FALSE.
  EXPECT_EQ(unregisterTypeLibrary(kLib), S_FALSE);
}

TEST_F(ComRegistrationTest, UnregisteringALibraryKeepsWhatOthersOwn) {
  ASSERT_EQ(registerTypeLibrary(kLib, "/opt/sample/Sample.ocx", "/opt/sample"), S_OK);
  // Version 2.0 registered beside, and the event interface since claimed by another library.
  TypeLibrary v2 = kLib;
  v2.majorVersion = 2;
  v2.types = {};
  ASSERT_EQ(registerTypeLibrary(v2, "/opt/sample/Sample2.ocx", "/opt/sample"), S_OK);
  platform::registry::Key key;
  ASSERT_EQ(platform::registry::Key::create(platform::registry::Hive::ClassesRoot,
                                            "Interface\\" + guidToString(kEventIid) + "\\TypeLib",
                                            platform::registry::Access::Full, key),
            platform::registry::kSuccess);
  // Points the event interface's TypeLib at another library.
  key.setString("", "{00000000-0000-0000-0000-0000000000AA}");

  // Removes only version 1.0: version 2.0 stays, the dispatch interface goes, and the event
  // interface stays because its TypeLib now names another library.
  EXPECT_EQ(unregisterTypeLibrary(kLib), S_OK);
  EXPECT_FALSE(classesKeyExists("TypeLib\\" + guidToString(kLibid) + "\\1.0"));
  // The 2.0 entry still points at the second server.
  EXPECT_EQ(classesDefault("TypeLib\\" + guidToString(kLibid) + "\\2.0\\0\\linux"), "/opt/sample/Sample2.ocx");
  EXPECT_FALSE(classesKeyExists("Interface\\" + guidToString(kDispIid)));
  EXPECT_TRUE(classesKeyExists("Interface\\" + guidToString(kEventIid)));
  EXPECT_EQ(unregisterTypeLibrary(v2), S_OK);
  // Once its last version is gone, the whole libid key is removed.
  EXPECT_FALSE(classesKeyExists("TypeLib\\" + guidToString(kLibid)));
  // The event interface is no longer tied to kLib, so the test deletes it itself.
  platform::registry::deleteKeyTree(platform::registry::Hive::ClassesRoot, "Interface\\" + guidToString(kEventIid));
}

TEST_F(ComRegistrationTest, AStoreWithoutWriteRightsFailsWithAccessDenied) {
  // readOnly is set up first, so both registrations meet a store without write rights.
  comtest::ReadOnlyStore readOnly;
  EXPECT_EQ(registerControlClass(sampleControl()), E_ACCESSDENIED);
  EXPECT_EQ(registerTypeLibrary(kLib, "/x", "/"), E_ACCESSDENIED);
}

TEST(ComFolderOf, TakesThePathUpToTheLastSlash) {
  // A file at the root gives "/" as its folder, and a bare name gives empty text.
  EXPECT_EQ(folderOf("/opt/sample/Sample.ocx"), "/opt/sample");
  EXPECT_EQ(folderOf("/Sample.ocx"), "/");
  EXPECT_EQ(folderOf("Sample.ocx"), "");
}

}  // namespace
