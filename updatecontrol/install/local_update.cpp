#include "updatecontrol/install/local_update.h"

#include <map>

#include "platform/ini/ini.h"
#include "platform/time/clock.h"
#include "updatecontrol/install/server_registration.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/install/update_records.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

namespace reg = platform::registry;

namespace {

std::string formatted(const char* format, const std::string& argument) {
  std::string out = format;
  std::size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, argument);
  return out;
}

enum class Records { Applicable, InUse, Unreadable };

// A record that cannot be read whole (a name or staged path beyond the buffers, a failing store)
// would silently drop it and every later one: the caller applies nothing and says so.
Records unreadable(const std::string& what) {
  TraceFile trace;
  trace.Trace("读取安装记录%s失败.", what.c_str());
  return Records::Unreadable;
}

// Reads the staged files of the local-update key into staged -> target, in install-list order.
// InUse (with the map dropped) when a counted target is in use; the caller then applies nothing.
Records readRecords(UpdateControlState& state, const reg::Key& key, const std::string& keyPath,
                    std::map<std::string, std::string>& records) {
  reg::Value value;
  uint32_t index = 0;
  reg::Status status = reg::kSuccess;
  for (; (status = EnumRecordValue(key, index, value)) == reg::kSuccess; ++index) {
    if (RunStopped(state)) return Records::InUse;
    if (value.name.empty()) continue;  // the force value
    reg::Status textStatus = reg::kSuccess;
    std::string staged = ReadRecordText(key, value.name, &textStatus);
    if (textStatus == reg::kMoreData) return unreadable(value.name);
    if (staged.empty() || !PathExists(staged)) continue;
    const std::string& target = value.name;
    records[staged] = target;
    if (!TargetInUse(target)) continue;

    if (state.log) state.log->SendUpdateLog("7-" + target, state.localIniPath, "", true);
    if (state.mode == 0 && state.site)
      state.site->ShowMessageBox(formatted(kTargetInUseMessage, target), kTargetInUseCaption, ControlSite::Buttons::Ok);
    TraceFile trace;
    trace.Trace("打开文件%s失败", target.c_str());
    return Records::InUse;
  }
  if (status != reg::kNoMoreItems) return unreadable(keyPath + " #" + std::to_string(index));
  return Records::Applicable;
}

void registerRecordedServers(const std::string& keyPath) {
  reg::Key key;
  if (reg::Key::open(reg::Hive::LocalMachine, keyPath, reg::Access::Query, key) != reg::kSuccess) return;
  reg::Value value;
  for (uint32_t index = 0; EnumRecordValue(key, index, value) == reg::kSuccess; ++index) {
    uint32_t flag = value.type == reg::Type::DWord ? value.dword : 0;
    if (flag != 0 && !value.name.empty() && PathExists(value.name)) RegisterServerFile(value.name, 1);
  }
  key.close();
  reg::deleteKeyTree(reg::Hive::LocalMachine, keyPath);
}

}  // namespace

long UpdateLocal(UpdateControlState& state, const std::string& remoteUrl) {
  std::string workingPath = state.localIniPath;
  if (workingPath.empty()) workingPath = ControlFolderOf(state) + UrlLastSegment(ToSlashes(remoteUrl));
  workingPath = ToSlashes(workingPath);
  std::string descriptorName = DescriptorName(workingPath);
  UpdateRecordKeys keys = RecordKeysFor(state.companyName, workingPath);

  reg::Key key;
  if (reg::Key::open(reg::Hive::LocalMachine, keys.localUpdate, reg::Access::Query, key) != reg::kSuccess) return 0;
  std::map<std::string, std::string> records;
  Records read = readRecords(state, key, keys.localUpdate, records);
  key.close();
  if (RunStopped(state) || read == Records::Unreadable) return 0;

  if (read == Records::InUse) {
    std::string now = std::to_string(static_cast<int32_t>(platform::clock().unixTime()));
    platform::ini::writeString(UpdateDataFilePath(ControlFolderOf(state)), "LastLocalUpdate", descriptorName, now);
    return 0;
  }

  for (const auto& [staged, target] : records) {
    // Stopped between files: what is recorded and not yet in place stays recorded, so the next
    // UpdateLocal or start finishes it.
    if (RunStopped(state)) return 0;
    if (!PathExists(staged)) continue;
    // The file's version goes first: once the staged file has moved, its record no longer
    // counts, so a process killed between the move and this write would leave the old version
    // for good. Written first, a kill before the move leaves the staged file and its record for
    // the next UpdateLocal, which writes the same version again.
    reg::Key versionKey;
    if (reg::Key::open(reg::Hive::LocalMachine, keys.version, reg::Access::Full, versionKey) == reg::kSuccess) {
      std::string file = FileNameOf(target);
      platform::ini::writeString(workingPath, "File", file, ReadRecordText(versionKey, file));
      versionKey.close();
    }
    PutStagedFileInPlace(staged, target, state.stop);
  }

  if (RunStopped(state)) return 0;

  // The records of the files go last: a process killed before then leaves them for the next
  // UpdateLocal, which then still finds the version and registration to apply.
  reg::Key versionKey;
  if (reg::Key::open(reg::Hive::LocalMachine, keys.version, reg::Access::Full, versionKey) == reg::kSuccess) {
    std::string totalVersion = ReadRecordText(versionKey, "TotalVersion");
    if (state.log) state.log->SendUpdateLog("0", workingPath, totalVersion, true);
    platform::ini::writeString(workingPath, "Global", "TotalVersion", totalVersion);
    versionKey.close();
    reg::deleteKeyTree(reg::Hive::LocalMachine, keys.version);
  }

  registerRecordedServers(keys.registerFile);
  reg::deleteKeyTree(reg::Hive::LocalMachine, keys.localUpdate);
  return 1;
}

long UpdateLocalEx(UpdateControlState& state, const std::string& localIni, const std::string& /*remoteUrl*/) {
  state.installList.clear();
  state.localIniPath = localIni;
  return UpdateLocal(state, localIni);
}

long RegisterReplaceFile(UpdateControlState&, const std::string&, int) { return 0; }

}  // namespace kwoupgrade
