/*
 * Walks the [Add] entries of the downloaded descriptor. Each entry is resolved to its staged and
 * target paths and compared with the locally installed version; when the versions differ, a
 * fitting staged copy is reused or the package is downloaded, its hash checked through integrity
 * and, for a cabinet, unpacked into the staging folder. Each fetched entry then records staged to
 * target in the state's lists. FindRefusedModule applies the same path check to the whole section
 * beforehand, and RunStopped is polled before each entry and around each download, so a stop ends
 * the loop early.
 */
#include "updatecontrol/engine/fetch_modules.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/fs/temp_file.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"
#include "platform/version/version.h"
#include "updatecontrol/engine/versions.h"
#include "updatecontrol/engine/worker_events.h"
#include "updatecontrol/install/cabinet.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoupgrade {

namespace {

bool endsWithCab(const std::string& url) {
  // The suffix test ignores case, so ".CAB" matches; a URL shorter than four characters never
  // does.
  return url.size() >= 4 && platform::equalsIgnoreCase(std::string_view(url).substr(url.size() - 4), ".cab");
}

// A staged copy is reused only when it carries version information equal to the required
// version; a file without any is downloaded again.
bool stagedCopyFits(const std::string& staged, const std::string& required) {
  if (!PathExists(staged)) return false;
  std::string version = platform::FileVersionString(staged);
  return !version.empty() && platform::CompareVersions(version, required) == 0;
}

std::string format(const char* pattern, const std::string& key) {
  std::string text = pattern;
  // Only the first "%s" of the pattern is replaced.
  text.replace(text.find("%s"), 2, key);
  return text;
}

}  // namespace

void TraceRefusedModule(const std::string& key) {
  TraceFile trace;
  trace.Trace("模块%s的路径超出其文件夹,拒绝升级.", key.c_str());
}

std::optional<std::string> FindRefusedModule(const UpdateControlState& state, const std::string& descriptorCopy,
                                             const std::string& stagingFolder) {
  for (const std::string& line : platform::ini::readSectionLines(descriptorCopy, "Add")) {
    if (line.empty()) continue;
    // The key is the text before the first '='; a line without '=' is a key in full.
    std::string key = line.substr(0, line.find('='));
    if (!ResolveModulePaths(state, descriptorCopy, stagingFolder, key).accepted) return key;
  }
  return std::nullopt;
}

bool FetchModules(UpdateControlState& state, const std::string& descriptorCopy, const std::string& stagingFolder,
                  const std::string& remoteVersion, std::string& statusText) {
  std::vector<std::string> lines = platform::ini::readSectionLines(descriptorCopy, "Add");
  TraceFile trace;
  // Under a publisher's key every package must name its hash (the descriptor was signed).
  const bool keyConfigured = integrity::LoadDescriptorKey(ControlFolderOf(state)).configured();
  for (const std::string& line : lines) {
    if (RunStopped(state)) return false;
    if (line.empty()) continue;
    std::size_t eq = line.find('=');
    std::string key = line.substr(0, eq);
    // A line without '=' gives an empty required version.
    std::string required = eq == std::string::npos ? std::string() : line.substr(eq + 1);

    ModulePaths paths = ResolveModulePaths(state, descriptorCopy, stagingFolder, key);
    if (!paths.accepted) {
      // The run refuses such a descriptor before the loop; this keeps the loop safe on its own.
      TraceRefusedModule(key);
      state.setCurrentFile(key);
      RaiseModuleProgress(state, -1, state.currentFile());
      return false;
    }
    const std::string& targetFolder = paths.targetFolder;
    std::string localVersion = LocalEntryVersion(state.localIniPath, paths.target);
    // An entry whose version already equals the installed one is skipped with no trace, event or
    // list entry.
    if (platform::CompareVersions(required, localVersion) == 0) continue;

    trace.Trace("%s:%s to %s", key.c_str(), localVersion.c_str(), required.c_str());
    state.setCurrentFile(key);
    const std::string& staged = paths.staged;
    std::string package;
    bool fetched = false;

    if (stagedCopyFits(staged, required)) {
      // A reused copy leaves `package` empty, so nothing is unlinked below.
      trace.Trace("使用已下载文件%s", key.c_str());
      fetched = true;
    } else {
      // The URL is read from the section named by the key.
      std::string url = platform::ini::readString(descriptorCopy, key, "Url");
      package = platform::fs::temporaryFileName(stagingFolder);
      // A missing downloader counts as a failed download; passing state.stop lets Download end
      // early on a stop.
      bool downloaded = state.downloader && state.downloader->Download(url, package, false, state.stop);
      if (RunStopped(state)) return false;  // the package file stays for the next run's clean-up
      if (downloaded) {
        // A package that is not the one the descriptor names is never unpacked.
        integrity::Verdict verdict = integrity::CheckPackage(
            package, platform::ini::readString(descriptorCopy, key, integrity::kHashKey), keyConfigured);
        if (!verdict.accepted) {
          trace.Trace("拒绝模块%s: %s.", key.c_str(), verdict.cause.c_str());
          downloaded = false;
        }
      }
      if (!downloaded) {
        statusText = format("下载模块失败:%s", key);
        RaiseStatus(state, statusText);
        SendRunLog(state, "4-" + key, remoteVersion);
      } else if (endsWithCab(url)) {
        if (ExtractCabinet(package, stagingFolder)) {
          trace.Trace("成功下载文件%s", key.c_str());
          fetched = true;
        } else {
          statusText = format("解压模块失败:%s", key);
          trace.Trace("下载文件%s失败@%s", key.c_str(), statusText.c_str());
          RaiseStatus(state, statusText);
          SendRunLog(state, "5-" + key, remoteVersion);
        }
      }
    }

    // The temporary package is removed whether it was refused, failed to unpack or was unpacked;
    // only the return on a stop above keeps it.
    if (!package.empty()) ::unlink(package.c_str());
    if (RunStopped(state)) return false;
    if (!fetched) {
      RaiseModuleProgress(state, -1, state.currentFile());
      return false;
    }
    std::error_code ignored;
    // Errors are ignored here; the folder is created before any install step uses the target.
    std::filesystem::create_directories(targetFolder, ignored);
    const std::string& target = paths.target;
    // installList maps the staged file to its target, so a later entry with the same staged path
    // overwrites the earlier one.
    state.installList[staged] = target;
    // A nonzero "reg" value in the module's section marks the target for registration.
    if (platform::ini::readInt(descriptorCopy, key, "reg", 0) != 0) state.registerList[target] = 1;
    state.versionList[target] = required;
    RaiseModuleProgress(state, 100, state.currentFile());
  }
  return true;
}

}  // namespace kwoupgrade
