// Applying a product's recorded installation (update_records.h): the scripting methods
// UpdateLocal, UpdateLocalEx and RegisterReplaceFile, as plain functions of the control state.
#pragma once

#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// The message box of a target in use (mode 0 only) and its title.
inline constexpr const char* kTargetInUseMessage = "覆盖文件'%s'失败，\r\n请关闭IE等相关程序或者重启电脑后重试.";
inline constexpr const char* kTargetInUseCaption = "Veltra Sendral";

// Puts the recorded files of the product of `state.localIniPath` in place (when that is empty:
// the control folder + the last segment of `remoteUrl`; the state keeps its path). Returns 0
// and changes nothing when the product has no local-update key. When any recorded target is in
// use nothing is applied: telemetry "7-<target>" (asynchronous), with mode 0 a message box,
// the trace line "打开文件%s失败", [LastLocalUpdate] in the update data file, result 0, and
// every record and staged file stays. Otherwise every staged file that still exists is put in
// place (a replacement at the next restart when it cannot be now), its [File] version copied
// into the local descriptor, the key deleted, the product version sent as telemetry "0"
// (asynchronous) and written to [Global] TotalVersion, the version key deleted, every
// recorded server that exists registered and the register key deleted; result 1.
long UpdateLocal(UpdateControlState& state, const std::string& remoteUrl);

// Empties the install list, takes `localIni` as the state's local descriptor path (kept for
// later UpdateLocal calls) and applies its records. The URL is not used.
long UpdateLocalEx(UpdateControlState& state, const std::string& localIni, const std::string& remoteUrl);

// Does nothing; 0.
long RegisterReplaceFile(UpdateControlState& state, const std::string& remoteUrl, int runMode);

}  // namespace kwoupgrade
