// CheckNewVersion: the newest product version a remote descriptor offers, without updating.
// Runs on the page's thread and blocks it while it downloads (retries included).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// Raises SendStatus on the calling (window) thread; returns once the page's handler ran.
using DirectStatusEvent = std::function<void(const std::string& status)>;

inline constexpr const char* kQueryStartText = "正在查询最新版本信息...";
inline constexpr const char* kQueryDoneText = "查询最新版本信息成功";
inline constexpr const char* kConnectFailedText = "连接服务器失败.";

// Stores `mode` in the state, downloads `remoteUrl` with the state's downloader into a
// temporary file of the system's temporary folder, follows the test channel once, and returns
// [Global] TotalVersion ("" when the download failed or the value is missing; under a
// publisher's key also when a descriptor's signature is missing or wrong). Raises
// "正在查询最新版本信息..." first, then "查询最新版本信息成功" or "连接服务器失败.", through
// `sendStatus` before it returns. Every temporary file it made is gone when it returns.
// `localIni` is not used.
std::string CheckNewVersion(UpdateControlState& state, const std::string& localIni, const std::string& remoteUrl,
                            int16_t mode, const DirectStatusEvent& sendStatus);

}  // namespace kwoupgrade
