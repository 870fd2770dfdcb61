// The type library of the update control, KWOUPGRADELib 1.0: the scripting interface
// _DKwoUpgrade, the event interface _DKwoUpgradeEvents and the coclass KwoUpgrade, with the
// identifiers of the module's classes. Every id here is fixed for good: pages, registrations
// and hosts name them.
#pragma once

#include "platform/com/guid.h"
#include "platform/com/type_info.h"

namespace kwoupgrade {

inline constexpr platform::com::CLSID kKwoUpgradeControlClsid =
    platform::com::makeGuid("{9B27C20D-1414-49A2-84C6-14AD5F3C779A}");
inline constexpr platform::com::IID kDKwoUpgradeIid = platform::com::makeGuid("{E23B2E39-EEF5-4645-835E-CC22C72494AF}");
inline constexpr platform::com::IID kDKwoUpgradeEventsIid =
    platform::com::makeGuid("{52346E85-5B12-46E2-A520-6157768BFF7C}");
inline constexpr platform::com::GUID kKwoUpgradeLibid = platform::com::makeGuid("{95CEB11D-0CC8-4CED-9E7C-F3EFF390C934}");
inline constexpr platform::com::CLSID kKwoUpgradePropertyPageClsid =
    platform::com::makeGuid("{F6A4B515-BA41-4AA6-A0C5-77C605A804A5}");

inline constexpr const char* kKwoUpgradeControlProgId = "tovix.KwoUpgradeCtrl.1";
inline constexpr const char* kKwoUpgradeControlTypeName = "KwoUpgrade Control";
inline constexpr const char* kKwoUpgradePropertyPageProgId = "KWOUPGRADE.KwoUpgradePropPage.1";
inline constexpr const char* kKwoUpgradePropertyPageTypeName = "KwoUpgrade Property Page";

// Member numbers of the scripting interface.
enum KwoUpgradeDispId : platform::com::DISPID {
  kDispUpdate = 1,
  kDispCheckNewVersion = 2,
  kDispUpdateLocal = 3,
  kDispCancel = 4,
  kDispRegisterReplaceFile = 5,
  kDispSendLog = 6,
  kDispUpdateLocalEx = 7,
  kDispGetMacID = 8,
  kDispGetHDID = 9,
  kDispKillZovAviv = 10,
  kDispGetLocalBaseVersion = 11,
  kDispSetParentFullPathName = 12,
  kDispAboutBox = platform::com::DISPID_ABOUTBOX,
};

// Event numbers; the hand-off kinds 1, 2 and 4 equal the first, second and fourth.
enum KwoUpgradeEventId : platform::com::DISPID {
  kEventIdUpdateSelf = 1,
  kEventIdSendStatus = 2,
  kEventIdDownloadProgress = 3,
  kEventIdUpdateResult = 4,
};

const platform::com::TypeDesc& KwoUpgradeDispatchType();
const platform::com::TypeDesc& KwoUpgradeEventsType();
const platform::com::TypeDesc& KwoUpgradeClassType();
const platform::com::TypeLibrary& KwoUpgradeTypeLibrary();

}  // namespace kwoupgrade
