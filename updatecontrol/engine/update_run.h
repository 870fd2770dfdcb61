// RunUpdate: the body of an update run, from the remote descriptor to the result. Runs on the
// run's worker thread; raises SendStatus and UpdateResult through the site's hand-off and
// DownloadProgress through the site, never after the run was told to stop (state.stop).
#pragma once

#include <cstdint>

namespace kwoupgrade {

struct UpdateControlState;

// Run results (UpdateResult's dwResult).
enum RunResult : long {
  kRunFailed = 0,
  kRunInstalled = 1,
  kRunRestartNeeded = 2,
  kRunNothingToDo = 3,
  kRunRestartNeededForced = 4,
  kRunCancelled = 5,
};

// Status texts of the run.
inline constexpr const char* kRunFailedText = "升级失败.";
inline constexpr const char* kRunConnectFailedText = "连接服务器失败.";
inline constexpr const char* kRunNoServerVersionText = "获取服务器版本失败.";
inline constexpr const char* kRunNoNewVersionText = "没有发现新版本.";
inline constexpr const char* kRunLocalNewerText = "本地版本比服务器版本新,不进行升级.";
inline constexpr const char* kRunInstalledText = "升级完成";
inline constexpr const char* kRunRestartText = "升级成功,但是需要重启程序才能生效";

// The restart question when a file is in use and the descriptor says Must.
inline constexpr const char* kRestartQuestion = "发现新版本，需要重启客户端完成升级，是否重启？";
inline constexpr const char* kRestartCaption = "Veltra 网络电视";

// The pause at the start of every run, before the remote descriptor is fetched.
inline constexpr uint32_t kRunStartPauseMs = 1000;

// Works through the product of `state` (localIniPath, remoteIniUrl, mode, controlFolder,
// iniFolder, parentFullPathName, companyName) from beginning to end. The caller releases the
// run guard afterwards. Returns without any event when the remote descriptor's MinVersion is
// above the installed version, and as soon as it sees a stop request.
void RunUpdate(UpdateControlState& state);

}  // namespace kwoupgrade
