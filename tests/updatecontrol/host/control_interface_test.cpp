// The control's interfaces as a script host meets them: initial fields, IObjectSafety,
// dispatch by name and by DISPID (with wrong argument counts and types), type information,
// property exchange.
#include <gtest/gtest.h>

#include <chrono>

#include "control_fixture.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/host/type_info.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade::test {

using namespace platform::com;

namespace {

// Each test gets its own HostEnv. It is declared before control, so the control is made with the
// pushed context and destroyed before the environment drains and drops that context.
class ControlInterfaceTest : public ::testing::Test {
 protected:
  HostEnv env;
  ComPtr<KwoUpgradeControl> control = ComPtr<KwoUpgradeControl>::adopt(new KwoUpgradeControl());
  // The static_cast selects the IDispatch reached through the DispatchImpl base of the control.
  IDispatch* dispatch() { return static_cast<DispatchImpl<KwoUpgradeControl>*>(control.get()); }

  // Invoke with arguments in declaration order; rgvarg is built reversed.
  HRESULT call(DISPID id, std::vector<Variant> args, Variant* result = nullptr, uint32_t* argErr = nullptr) {
    // IDispatch expects rgvarg last-to-first, so call(id, {a, b}) passes rgvarg[0] = b and
    // rgvarg[1] = a.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<uint32_t>(reversed.size()), 0};
    // The preset value lets a test see whether Invoke wrote a bad-argument index at all.
    uint32_t err = 0xFFFFFFFF;
    HRESULT hr = dispatch()->Invoke(id, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, result, nullptr, &err);
    if (argErr) *argErr = err;
    return hr;
  }
};

TEST_F(ControlInterfaceTest, StartsWithTheInitialFields) {
  const UpdateControlState& s = *control->State();
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(s.companyName, "Firmco");
  for (const std::string* text : {&s.localIniPath, &s.remoteIniUrl, &s.detailUrl, &s.parentFullPathName,
                                  &s.controlFolder, &s.iniFolder})
    EXPECT_TRUE(text->empty());
  EXPECT_EQ(s.currentFile(), "");
  EXPECT_TRUE(s.installList.empty() && s.registerList.empty() && s.versionList.empty());
  EXPECT_FALSE(s.restartMediaPrograms);
  EXPECT_TRUE(s.downloader && s.log && s.site);
  EXPECT_FALSE(s.log->hasLogThread());
  EXPECT_EQ(control->Run().updateThread, nullptr);
  EXPECT_EQ(control->Run().guardMutex, nullptr);
}

TEST_F(ControlInterfaceTest, ObjectSafety) {
  ComPtr<IObjectSafety> safety;
  ASSERT_EQ(ComPtr<IDispatch>(dispatch()).as(safety), S_OK);

  struct GetCase {
    IID iid;
    HRESULT hr;
  };
  const GetCase gets[] = {{IID_IDispatch, S_OK},
                          {kDKwoUpgradeIid, S_OK},
                          {IID_IObjectSafety, S_OK},
                          {IID_IConnectionPointContainer, S_OK},
                          {IID_IClassFactory, E_NOINTERFACE},
                          {kDKwoUpgradeEventsIid, E_NOINTERFACE}};
  for (const GetCase& c : gets) {
    uint32_t supported = 0, enabled = 0;
    // The outputs are checked for every IID, including the refused ones: each case expects 3 for
    // both supported and enabled, and only the HRESULT differs.
    EXPECT_EQ(safety->GetInterfaceSafetyOptions(c.iid, &supported, &enabled), c.hr) << guidToString(c.iid);
    EXPECT_EQ(supported, 3u);
    EXPECT_EQ(enabled, 3u);
  }

  struct SetCase {
    IID iid;
    uint32_t mask, enabled;
    HRESULT hr;
  };
  // Success is expected only when every mask bit lies within 3 and is also set in enabled. So
  // {1,3} passes, {3,1} and {1,0} fail because they clear a masked bit, and masks 4 and 7 fail
  // because they carry a bit beyond 3. An interface the control lacks fails with E_NOINTERFACE
  // whatever the bits.
  const SetCase sets[] = {
      {IID_IDispatch, 1, 3, S_OK},          {IID_IDispatch, 3, 3, S_OK},
      {IID_IDispatch, 2, 2, S_OK},          {IID_IDispatch, 0, 0, S_OK},
      {IID_IDispatch, 4, 4, E_FAIL},        {IID_IDispatch, 7, 7, E_FAIL},
      {IID_IDispatch, 3, 1, E_FAIL},        {IID_IDispatch, 1, 0, E_FAIL},
      {IID_IClassFactory, 1, 1, E_NOINTERFACE}, {IID_IClassFactory, 4, 4, E_NOINTERFACE},
  };
  for (const SetCase& c : sets)
    EXPECT_EQ(safety->SetInterfaceSafetyOptions(c.iid, c.mask, c.enabled), c.hr)
        << guidToString(c.iid) << " mask " << c.mask << " enabled " << c.enabled;
}

TEST_F(ControlInterfaceTest, NamesAndParametersResolveToTheFixedIds) {
  EXPECT_TRUE(KwoUpgradeControl::dispatchTable().matches(KwoUpgradeDispatchType()));
  // Names match regardless of case ("checknewversion", "CANCEL"), and AboutBox takes the standard
  // DISPID -552.
  const std::pair<const char16_t*, DISPID> names[] = {
      {u"Update", 1},          {u"checknewversion", 2},     {u"UpdateLocal", 3},
      {u"CANCEL", 4},          {u"RegisterReplaceFile", 5}, {u"SendLog", 6},
      {u"UpdateLocalEx", 7},   {u"GetMacID", 8},            {u"GetHDID", 9},
      {u"KillZovAviv", 10},    {u"GetLocalBaseVersion", 11}, {u"SetParentFullPathName", 12},
      {u"AboutBox", -552},
  };
  for (const auto& [name, id] : names) {
    DISPID got = 0;
    EXPECT_EQ(getDispId(dispatch(), name, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  // When parameter names follow the method name, their ids are zero-based positions in declaration
  // order. For Update that gives bstrLocalINIFileName 0, bstrRemoteINIURL 1, bstrDetailURL 2 and
  // nMode 3, while ids[0] is the method's own 1.
  const char16_t* withParams[] = {u"Update", u"nMode", u"bstrRemoteINIURL", u"bstrDetailURL", u"bstrLocalINIFileName"};
  DISPID ids[5] = {};
  EXPECT_EQ(dispatch()->GetIDsOfNames(IID_NULL, withParams, 5, LOCALE_EN_US, ids), S_OK);
  EXPECT_EQ(std::vector<DISPID>(ids, ids + 5), (std::vector<DISPID>{1, 3, 1, 2, 0}));
  const char16_t* unknown[] = {u"Download"};
  DISPID none = 0;
  EXPECT_EQ(dispatch()->GetIDsOfNames(IID_NULL, unknown, 1, LOCALE_EN_US, &none), DISP_E_UNKNOWNNAME);
}

TEST_F(ControlInterfaceTest, WrongCountsAndTypesAreRefusedBeforeTheMethodRuns) {
  uint32_t argErr = 0;
  // SetParentFullPathName takes exactly one argument, Update four and Cancel none, so each of
  // these counts is refused.
  EXPECT_EQ(call(kDispSetParentFullPathName, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(kDispSetParentFullPathName, {Variant(u"a"), Variant(u"b")}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(kDispUpdate, {Variant(u"a"), Variant(u"http://localhost/a.ini"), Variant(u"")}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(kDispCancel, {Variant(int32_t{1})}), DISP_E_BADPARAMCOUNT);

  // nMode is the last parameter, so rgvarg[0].
  EXPECT_EQ(call(kDispUpdate, {Variant(u""), Variant(u"http://localhost/a.ini"), Variant(u""), Variant(u"fast")},
                 nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  // argErr 0 names rgvarg[0], which the reversal in call makes the last declared parameter, nMode.
  EXPECT_EQ(argErr, 0u);
  // 70000 is an integer, but converting it to the nMode parameter's type overflows, so this fails
  // with DISP_E_OVERFLOW rather than a type mismatch.
  EXPECT_EQ(call(kDispUpdate, {Variant(u""), Variant(u"http://localhost/a.ini"), Variant(u""), Variant(int32_t{70000})},
                 nullptr, &argErr),
            DISP_E_OVERFLOW);
  EXPECT_EQ(call(kDispSendLog, {Variant::null()}, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  // None of the refused calls reached Update: no guard was taken.
  EXPECT_EQ(control->Run().guardMutex, nullptr);
  EXPECT_EQ(control->State()->remoteIniUrl, "");

  // The three refusals are: an id with no member, a property put on a method, and a non-null riid,
  // which gives DISP_E_UNKNOWNINTERFACE.
  EXPECT_EQ(call(99, {}), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none{};
  EXPECT_EQ(dispatch()->Invoke(kDispCancel, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(dispatch()->Invoke(kDispCancel, kDKwoUpgradeIid, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(ControlInterfaceTest, ArgumentsAndResultsConvert) {
  EXPECT_EQ(call(kDispSetParentFullPathName, {Variant(u"/opt/播放器/KwoPlayer.exe")}), S_OK);
  EXPECT_EQ(control->State()->parentFullPathName, "/opt/播放器/KwoPlayer.exe");
  // A non-string argument is converted to text, so the integer 12 is stored as "12".
  EXPECT_EQ(call(kDispSetParentFullPathName, {Variant(int32_t{12})}), S_OK);
  EXPECT_EQ(control->State()->parentFullPathName, "12");
  EXPECT_EQ(call(kDispSetParentFullPathName, {Variant(u"")}), S_OK);
  EXPECT_EQ(control->State()->parentFullPathName, "");

  Variant result;
  // The int16 value 1 is accepted, and the result comes back as a 32-bit integer holding 0.
  EXPECT_EQ(call(kDispRegisterReplaceFile, {Variant(u"http://localhost/a.ini"), Variant(int16_t{1})}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);

  Variant version;
  EXPECT_EQ(call(kDispGetLocalBaseVersion, {}, &version), S_OK);
  EXPECT_EQ(version.vt, VT_BSTR);

  // Forcing headless makes AboutBox return without a dialog, which the elapsed time of under a
  // second shows. The flag is reset before the trace check because the fixture does not reset it.
  ForceHeadlessForTesting(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(call(kDispAboutBox, {}), S_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ForceHeadlessForTesting(false);
  EXPECT_NE(env.traceText().find("AboutBox: no display."), std::string::npos);
}

TEST_F(ControlInterfaceTest, TypeInformation) {
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(dispatch()->GetTypeInfo(0, LOCALE_EN_US, info.put()), S_OK);
  EXPECT_STREQ(info->GetTypeDesc()->name, "_DKwoUpgrade");
  EXPECT_STREQ(info->GetTypeLibrary()->name, "KWOUPGRADELib");
  EXPECT_EQ(info->GetTypeLibrary()->lcid, 0x0409u);
  EXPECT_STREQ(info->GetTypeLibrary()->helpFile, "KwoUpgrade.hlp");

  ComPtr<IProvideClassInfo2> classInfo;
  ASSERT_EQ(ComPtr<IDispatch>(dispatch()).as(classInfo), S_OK);
  ComPtr<ITypeInfo> coclass, events;
  ASSERT_EQ(classInfo->GetClassInfo(coclass.put()), S_OK);
  EXPECT_STREQ(coclass->GetTypeDesc()->name, "KwoUpgrade");
  EXPECT_EQ(coclass->GetTypeDesc()->flags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
  // Implemented type 1 of the coclass is the event interface. There DownloadProgress is DISPID 3,
  // its parameters strFileName 1 and dwProgress 0.
  ASSERT_EQ(coclass->GetImplTypeInfo(1, events.put()), S_OK);
  const char16_t* progress[] = {u"DownloadProgress", u"strFileName", u"dwProgress"};
  DISPID ids[3] = {};
  EXPECT_EQ(events->GetIDsOfNames(progress, 3, ids), S_OK);
  EXPECT_EQ(std::vector<DISPID>(ids, ids + 3), (std::vector<DISPID>{3, 1, 0}));
}

// Saving writes only _Version = 0x00010000. Loading leaves the given map's two entries as they
// were, so the control neither adds nor removes keys.
TEST_F(ControlInterfaceTest, PropertyExchangeMovesOnlyTheVersion) {
  PropertyExchange save;
  control->DoPropExchange(save);
  EXPECT_EQ(save.values, (std::map<std::string, int32_t>{{"_Version", 0x00010000}}));
  PropertyExchange load{true, {{"_Version", 0x00020000}, {"Other", 5}}};
  control->DoPropExchange(load);
  EXPECT_EQ(load.values.size(), 2u);
}

}  // namespace

}  // namespace kwoupgrade::test
