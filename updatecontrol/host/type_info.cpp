/*
 * Describes the control's type library as constexpr tables: parameter lists, member tables that
 * pair each dispatch id with its name and return type, two dispatch interfaces, and the coclass
 * that ties them together. kLibrary lists the three types and is what the accessors at the end
 * hand to registration. The tables have static storage, so the returned references stay valid for
 * the whole program.
 */
#include "updatecontrol/host/type_info.h"

namespace kwoupgrade {

using namespace platform::com;

namespace {

// Each list gives the parameters in the order callers pass them; a script calling Update passes
// the local descriptor name, the remote URL, the detail URL and then the mode.
constexpr ParamDesc kUpdateParams[] = {{"bstrLocalINIFileName", VT_BSTR},
                                       {"bstrRemoteINIURL", VT_BSTR},
                                       {"bstrDetailURL", VT_BSTR},
                                       {"nMode", VT_I2}};
constexpr ParamDesc kCheckParams[] = {{"bstrLocalINIFileName", VT_BSTR}, {"bstrRemoteINIURL", VT_BSTR}, {"nMode", VT_I2}};
constexpr ParamDesc kUrlParams[] = {{"bstrRemoteINIURL", VT_BSTR}};
constexpr ParamDesc kReplaceParams[] = {{"bstrRemoteINIURL", VT_BSTR}, {"nRunMode", VT_I2}};
constexpr ParamDesc kLogParams[] = {{"bstrLog", VT_BSTR}};
constexpr ParamDesc kLocalExParams[] = {{"bstrLocalINIFileName", VT_BSTR}, {"bstrRemoteINIURL", VT_BSTR}};
constexpr ParamDesc kParentParams[] = {{"strFullFileName", VT_BSTR}};

// Every id here comes from KwoUpgradeDispId; members written with {} take no parameters, and the
// last field is the return type.
constexpr MemberDesc kMethods[] = {
    {kDispUpdate, "Update", kUpdateParams, VT_BOOL},
    {kDispCheckNewVersion, "CheckNewVersion", kCheckParams, VT_BSTR},
    {kDispUpdateLocal, "UpdateLocal", kUrlParams, VT_I4},
    {kDispCancel, "Cancel", {}, VT_VOID},
    {kDispRegisterReplaceFile, "RegisterReplaceFile", kReplaceParams, VT_I4},
    {kDispSendLog, "SendLog", kLogParams, VT_I4},
    {kDispUpdateLocalEx, "UpdateLocalEx", kLocalExParams, VT_I4},
    {kDispGetMacID, "GetMacID", {}, VT_BSTR},
    {kDispGetHDID, "GetHDID", {}, VT_BSTR},
    {kDispKillZovAviv, "KillZovAviv", {}, VT_BOOL},
    {kDispGetLocalBaseVersion, "GetLocalBaseVersion", {}, VT_BSTR},
    {kDispSetParentFullPathName, "SetParentFullPathName", kParentParams, VT_VOID},
    {kDispAboutBox, "AboutBox", {}, VT_VOID},
};

constexpr ParamDesc kUpdateSelfParams[] = {{"strFromFileName", VT_BSTR}, {"strToFileName", VT_BSTR}};
constexpr ParamDesc kStatusParams[] = {{"strStatus", VT_BSTR}};
constexpr ParamDesc kProgressParams[] = {{"dwProgress", VT_I4}, {"strFileName", VT_BSTR}};
constexpr ParamDesc kResultParams[] = {{"dwResult", VT_I4}};

// Events return nothing, so every entry's return type is VT_VOID.
constexpr MemberDesc kEvents[] = {
    {kEventIdUpdateSelf, "UpdateSelf", kUpdateSelfParams, VT_VOID},
    {kEventIdSendStatus, "SendStatus", kStatusParams, VT_VOID},
    {kEventIdDownloadProgress, "DownloadProgress", kProgressParams, VT_VOID},
    {kEventIdUpdateResult, "UpdateResult", kResultParams, VT_VOID},
};

// The hidden flag keeps this interface out of object browsers; the event interface below does not
// carry it.
constexpr TypeDesc kDispatch{TypeKind::Dispatch,
                             "_DKwoUpgrade",
                             kDKwoUpgradeIid,
                             "Dispatch interface for KwoUpgrade Control",
                             TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE,
                             kMethods};
constexpr TypeDesc kEventsType{TypeKind::Dispatch, "_DKwoUpgradeEvents", kDKwoUpgradeEventsIid,
                               "Event interface for KwoUpgrade Control", TYPEFLAG_FDISPATCHABLE, kEvents};
// A creatable control with no members of its own; its last two fields point at the scripting
// interface and the event interface.
constexpr TypeDesc kCoClass{TypeKind::CoClass,
                            "KwoUpgrade",
                            kKwoUpgradeControlClsid,
                            "KwoUpgrade Control",
                            TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL,
                            {},
                            &kDispatch,
                            &kEventsType};
// The coclass is listed after the two interfaces it points at.
constexpr const TypeDesc* kTypes[] = {&kDispatch, &kEventsType, &kCoClass};
constexpr TypeLibrary kLibrary{"KWOUPGRADELib", kKwoUpgradeLibid, 1, 0, 0x0409, "KwoUpgrade ActiveX Control module",
                               "KwoUpgrade.hlp", LIBFLAG_FCONTROL, kTypes};

}  // namespace

const TypeDesc& KwoUpgradeDispatchType() { return kDispatch; }
const TypeDesc& KwoUpgradeEventsType() { return kEventsType; }
const TypeDesc& KwoUpgradeClassType() { return kCoClass; }
const TypeLibrary& KwoUpgradeTypeLibrary() { return kLibrary; }

}  // namespace kwoupgrade
