// The module fetch loop of an update run: brings every changed module of the product into the
// staging folder and lists where each staged file goes.
#pragma once

#include <optional>
#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// Walks [Add] of `descriptorCopy` in file order. A module whose installed version equals the
// required one is passed over silently. Any other reuses a staged copy of the required version
// or downloads its package (Url) into a temporary file of `stagingFolder` and unpacks it there
// (a package that fails its Sha256 check, transfer/integrity.h, counts as not downloaded);
// then its target folder is created and installList, registerList and versionList get its
// entries, and DownloadProgress 100 is raised. The first module that cannot be fetched raises
// DownloadProgress -1 and ends the loop (false); a failed download or unpacking first sets
// `statusText` ("下载模块失败:%s" / "解压模块失败:%s"), raises it and sends telemetry
// "4-"/"5-" + key with `remoteVersion`. Also false, with nothing raised, when the run is told
// to stop. True when every line was passed.
// The key of the first [Add] entry whose staged or target path would leave its folder, or that
// names no file (an empty key among them; ResolveModulePaths); nothing when every entry stays
// where it belongs. Reads the descriptor only.
std::optional<std::string> FindRefusedModule(const UpdateControlState& state, const std::string& descriptorCopy,
                                             const std::string& stagingFolder);
// The trace line of a refused module.
void TraceRefusedModule(const std::string& key);

bool FetchModules(UpdateControlState& state, const std::string& descriptorCopy, const std::string& stagingFolder,
                  const std::string& remoteVersion, std::string& statusText);

}  // namespace kwoupgrade
