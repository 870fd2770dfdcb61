// End to end: kwoadm registers the fixture module, a host creates its class by ProgID and
// scripts it through IDispatch and its event interface, then kwoadm unregisters it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/com/activation.h"
#include "platform/com/connection_point.h"
#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"
#include "temp_registry.h"

namespace {
using namespace platform::com;
using comtest::classesDefault;
using comtest::classesKeyExists;

// The fixture module's ProgID, class id and type library id; the tests look up registry keys built
// from these exact texts, so they must match what the module writes when it registers.
constexpr const char* kProgId = "kwotest.Echo.1";
const std::string kClsidText = "{25E4BB36-6E0C-4E4B-A2C7-2D6F1C0D9A11}";
const std::string kLibidText = "{5C4F6B0A-9F3E-4D8B-8C51-7A2E0B6D3F22}";

// exitCode stays -1 when popen fails or when the child did not exit normally, so an exit-code
// check fails instead of matching a default 0.
struct ToolRun {
  int exitCode = -1;
  std::string output;  // stdout and stderr
};

// Runs kwoadm with `args` (already shell-safe words), with `env` put in front.
ToolRun kwoadm(const std::string& args, const std::string& env = "") {
  // `env` goes in front of the quoted tool path, so it can hold variable assignments
  // (KWO_REGISTRY_READONLY=1) or a command ending in "&&" (the cd in the relative-name test); 2>&1
  // sends stderr into the same pipe, so output holds both streams in order.
  const std::string command = env + " '" KWOADM_PATH "' " + args + " 2>&1";
  ToolRun r;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) r.output += buf;
  const int status = pclose(pipe);
  // pclose gives a wait status; WIFEXITED and WEXITSTATUS turn a normal exit into its code from 0
  // to 255, and anything else becomes -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Single quotes keep spaces and other shell characters in a path literal on the command line.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// The registry entries are compared with the resolved absolute path; if realpath fails, the
// build-time path is returned as given.
std::string modulePath() {
  char resolved[PATH_MAX];
  return realpath(KWO_COMSERVER_PATH, resolved) ? resolved : KWO_COMSERVER_PATH;
}

// Records the events it receives as "dispid:text".
class Sink final : public ComObject<Sink, IDispatch> {
 public:
  // The connection point only calls Invoke, so the sink reports no type information and refuses
  // the other IDispatch members.
  HRESULT GetTypeInfoCount(uint32_t* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(uint32_t, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, const char16_t* const*, uint32_t, LCID, DISPID*) override { return E_NOTIMPL; }
  // For a single BSTR argument, e.g. dispid 1 with "ping", the line is "1:ping"; any other
  // argument shape records only "1:".
  HRESULT Invoke(DISPID id, const IID&, LCID, uint16_t, DISPPARAMS* params, VARIANT*, EXCEPINFO*, uint32_t*) override {
    std::string line = std::to_string(id) + ":";
    if (params->cArgs == 1 && params->rgvarg[0].vt == VT_BSTR) line += bstrToUtf8(params->rgvarg[0].bstrVal);
    events.push_back(line);
    return S_OK;
  }
  std::vector<std::string> events;
};

class ComActivationTest : public ::testing::Test {
 protected:
  // Each test starts on a fresh temporary registry, so what one test registers does not show up in
  // another.
  void SetUp() override { comtest::useTempRegistry(); }
};

TEST_F(ComActivationTest, RegisterCreateScriptUnregister) {
  // Registers by the path as built; the InprocServer32 check below expects the module to have
  // written the resolved path instead.
  ToolRun reg = kwoadm("register " + quoted(KWO_COMSERVER_PATH));
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  EXPECT_NE(reg.output.find("0x00000000 S_OK"), std::string::npos) << reg.output;

  // The module wrote its own path and the control's entries.
  const std::string clsidKey = "CLSID\\" + kClsidText;
  EXPECT_EQ(classesDefault(clsidKey + "\\InprocServer32"), modulePath());
  EXPECT_EQ(classesDefault(std::string(kProgId) + "\\CLSID"), kClsidText);
  EXPECT_EQ(classesDefault(clsidKey + "\\MiscStatus\\1"), "131473");
  EXPECT_TRUE(classesKeyExists(clsidKey + "\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_TRUE(classesKeyExists(clsidKey + "\\Implemented Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}"));
  EXPECT_EQ(classesDefault("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "409"),
            "Controls that are safely scriptable");
  EXPECT_EQ(classesDefault("TypeLib\\" + kLibidText + "\\1.0\\409\\linux"), modulePath());

  {
    ComPtr<IDispatch> echo;
    std::string error;
    ASSERT_EQ(createInstanceByProgId(kProgId, echo, &error), S_OK) << error;

    // Names are looked up without regard to case: "ADD" and "greet" are accepted alongside the
    // mixed-case names.
    DISPID add = 0, greet = 0, path = 0, say = 0;
    ASSERT_EQ(getDispId(echo.get(), u"ADD", &add), S_OK);
    ASSERT_EQ(getDispId(echo.get(), u"greet", &greet), S_OK);
    ASSERT_EQ(getDispId(echo.get(), u"GetModulePath", &path), S_OK);
    ASSERT_EQ(getDispId(echo.get(), u"Say", &say), S_OK);
    DISPID missing = 0;
    EXPECT_EQ(getDispId(echo.get(), u"Update", &missing), DISP_E_UNKNOWNNAME);

    Variant sum;
    const Variant addArgs[] = {Variant::fromUtf8("40"), Variant(int32_t{2})};
    // A text argument "40" and the integer 2 give VT_I4 42, so the text is taken as a number.
    ASSERT_EQ(invokeMethod(echo.get(), add, addArgs, 2, &sum), S_OK);
    EXPECT_EQ(sum.vt, VT_I4);
    EXPECT_EQ(sum.lVal, 42);
    // Passing only one of the two arguments is refused with DISP_E_BADPARAMCOUNT rather than
    // defaulting the missing one.
    EXPECT_EQ(invokeMethod(echo.get(), add, addArgs, 1, &sum), DISP_E_BADPARAMCOUNT);

    Variant hello;
    const Variant name[] = {Variant(u"世界")};
    ASSERT_EQ(invokeMethod(echo.get(), greet, name, 1, &hello), S_OK);
    EXPECT_EQ(hello.text(), u"Hello, 世界");  // a BSTR made in the module, freed here

    Variant where;
    ASSERT_EQ(invokeMethod(echo.get(), path, nullptr, 0, &where), S_OK);
    EXPECT_EQ(bstrToUtf8(where.bstrVal), modulePath());

    // The host finds the event interface through the class information and attaches a sink.
    ComPtr<IProvideClassInfo2> classInfo;
    ASSERT_EQ(echo.as(classInfo), S_OK);
    GUID eventsIid;
    ASSERT_EQ(classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &eventsIid), S_OK);
    ComPtr<ITypeInfo> coclass, events;
    ASSERT_EQ(classInfo->GetClassInfo(coclass.put()), S_OK);
    EXPECT_STREQ(coclass->GetTypeDesc()->name, "Echo");
    EXPECT_EQ(coclass->GetTypeDesc()->flags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    // The coclass's implemented type 1 is its event interface; its guid must equal the default
    // source IID from GetGUID, which is how the host connects the two.
    ASSERT_EQ(coclass->GetImplTypeInfo(1, events.put()), S_OK);
    EXPECT_EQ(events->GetTypeDesc()->guid, eventsIid);
    EXPECT_STREQ(events->GetTypeDesc()->members[0].name, "Said");
    EXPECT_STREQ(coclass->GetTypeLibrary()->name, "ECHOLib");

    ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(echo.as(container), S_OK);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(eventsIid, point.put()), S_OK);
    // adopt takes over the single reference from new without adding another, so the sink is freed
    // when the ComPtr is.
    auto sink = ComPtr<Sink>::adopt(new Sink);
    uint32_t cookie = 0;
    ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);
    const Variant text[] = {Variant(u"ping")};
    // The Said event reaches the sink before Say returns; after Unadvise the second Say leaves the
    // count at one.
    ASSERT_EQ(invokeMethod(echo.get(), say, text, 1, nullptr), S_OK);
    EXPECT_EQ(sink->events, std::vector<std::string>{"1:ping"});
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    ASSERT_EQ(invokeMethod(echo.get(), say, text, 1, nullptr), S_OK);
    EXPECT_EQ(sink->events.size(), 1u);

    EXPECT_EQ(freeUnusedModules(), 0) << "a module with live objects stays loaded";
  }
  // Every ComPtr in the block above is released at its closing brace, so the module can now report
  // that it may be unloaded.
  EXPECT_EQ(freeUnusedModules(), 1) << "the module says it can go once everything is released";

  // Unregistering removes the class, ProgID and type library keys but leaves the component
  // categories in place.
  ToolRun unreg = kwoadm("unregister " + quoted(KWO_COMSERVER_PATH));
  ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
  EXPECT_FALSE(classesKeyExists(clsidKey));
  EXPECT_FALSE(classesKeyExists(kProgId));
  EXPECT_FALSE(classesKeyExists("TypeLib\\" + kLibidText));
  EXPECT_TRUE(classesKeyExists("Component Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}"))
      << "the categories themselves stay";
  ComPtr<IDispatch> gone;
  EXPECT_EQ(createInstanceByProgId(kProgId, gone), REGDB_E_CLASSNOTREG);

  // A second unregister also exits 0, so unregistering twice is not an error.
  ToolRun again = kwoadm("unregister " + quoted(KWO_COMSERVER_PATH));
  EXPECT_EQ(again.exitCode, 0) << "unregistering what is not registered finds nothing to do: " << again.output;
}

TEST_F(ComActivationTest, UnknownProgIdsAndClassesAreNotRegistered) {
  ComPtr<IDispatch> object;
  std::string error;
  // An unknown ProgID leaves the object null and puts the ProgID's text into the error message.
  EXPECT_EQ(createInstanceByProgId("kwotest.NoSuchThing.1", object, &error), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(object);
  EXPECT_NE(error.find("kwotest.NoSuchThing.1"), std::string::npos);
  EXPECT_EQ(createInstanceByProgId("", object), REGDB_E_CLASSNOTREG);
  CLSID clsid;
  EXPECT_EQ(clsidFromProgId("kwotest.NoSuchThing.1", &clsid), REGDB_E_CLASSNOTREG);
  void* p = nullptr;
  // A class id with no registry entry fails with the same code as an unknown ProgID.
  EXPECT_EQ(createInstance(makeGuid("{00000000-1234-4000-8000-000000000001}"), IID_IDispatch, &p), REGDB_E_CLASSNOTREG);
}

TEST_F(ComActivationTest, AMissingOrForeignModuleFileGivesTheLoaderError) {
  namespace reg = platform::registry;
  const std::string clsidText = "{00000000-1234-4000-8000-000000000002}";
  struct FileCase {
    std::string file;
    HRESULT hr;
    std::string errorPart;
  } cases[] = {
      {"/nonexistent/kwotest/Missing.ocx", HRESULT_MOD_NOT_FOUND, "Missing.ocx"},
      {KWO_NOEXPORT_PATH, HRESULT_PROC_NOT_FOUND, "DllGetClassObject"},
  };
  // Each case points a made-up ProgID and class at a different file; a missing file gives
  // HRESULT_MOD_NOT_FOUND naming the file, and a library without DllGetClassObject gives
  // HRESULT_PROC_NOT_FOUND naming that export.
  for (const auto& c : cases) {
    reg::Key key;
    ASSERT_EQ(reg::Key::create(reg::Hive::ClassesRoot, "kwotest.Broken.1\\CLSID", reg::Access::Full, key), reg::kSuccess);
    // The empty value name sets the key's default value, which is what activation reads.
    key.setString("", clsidText);
    ASSERT_EQ(reg::Key::create(reg::Hive::ClassesRoot, "CLSID\\" + clsidText + "\\InprocServer32", reg::Access::Full, key),
              reg::kSuccess);
    key.setString("", c.file);
    ComPtr<IDispatch> object;
    std::string error;
    EXPECT_EQ(createInstanceByProgId("kwotest.Broken.1", object, &error), c.hr);
    EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
  }
}

TEST_F(ComActivationTest, KwoadmReportsFailuresAndBadUsage) {
  struct UsageCase {
    std::string args;
    std::string env;
    int exitCode;
    std::string outputPart;
  } cases[] = {
      {"register", "", 2, "expected exactly one FILE"},
      {"register a b", "", 2, "expected exactly one FILE"},
      {"unregister ''", "", 2, "FILE is empty"},
      {"register /nonexistent/kwotest/Missing.ocx", "", 1, "cannot load"},
      {"register " + quoted(KWO_NOEXPORT_PATH), "", 1, "has no export DllRegisterServer"},
      {"unregister " + quoted(KWO_NOEXPORT_PATH), "", 1, "has no export DllUnregisterServer"},
      // Without registry rights the module cannot write its type library.
      {"register " + quoted(KWO_COMSERVER_PATH), "KWO_REGISTRY_READONLY=1", 1, "0x80040200 SELFREG_E_TYPELIB"},
  };
  // Usage errors exit with 2; load, export and registration failures exit with 1.
  for (const auto& c : cases) {
    ToolRun r = kwoadm(c.args, c.env);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.outputPart), std::string::npos) << c.args << "\n" << r.output;
  }
  // The read-only run failed with SELFREG_E_TYPELIB and left no class key behind.
  EXPECT_FALSE(classesKeyExists("CLSID\\" + kClsidText)) << "the read-only run wrote nothing";
}

TEST_F(ComActivationTest, ARelativeFileNameIsTheFileInTheCurrentFolder) {
  const std::filesystem::path module(modulePath());
  // The env slot carries "cd … &&", so kwoadm runs in the module's folder and is given only the
  // bare file name.
  const std::string command = "cd " + quoted(module.parent_path().string()) + " &&";
  ToolRun reg = kwoadm("register " + quoted(module.filename().string()), command);
  ASSERT_EQ(reg.exitCode, 0) << reg.output;
  // The relative name is stored as the same absolute path that a full-path registration writes.
  EXPECT_EQ(classesDefault("CLSID\\" + kClsidText + "\\InprocServer32"), modulePath());
  ToolRun unreg = kwoadm("unregister " + quoted(module.filename().string()), command);
  EXPECT_EQ(unreg.exitCode, 0) << unreg.output;
}

}  // namespace
