/*
 * Writes one run's install plan into the registry records for its company and local descriptor,
 * one registry value at a time. Each value that cannot be written falls back to the local
 * descriptor, or for a staged file to a replacement scheduled for restart. A stop request between
 * entries returns 0 and leaves the records written so far.
 */
#include "updatecontrol/install/record_install.h"

#include "platform/fs/pending_replacements.h"
#include "platform/ini/ini.h"
#include "platform/time/clock.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/install/update_records.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

namespace reg = platform::registry;

namespace {

// An absent key gives a value-initialized result: "" for a version, 0 for a register flag, so a
// target without a flag gets no register entry.
template <class Map>
typename Map::mapped_type lookup(const Map& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? typename Map::mapped_type{} : it->second;
}

}  // namespace

long RecordInstall(UpdateControlState& state, const std::string& /*remoteIniUrl*/,
                   const std::string& remoteTotalVersion, int /*mode*/) {
  if (RunStopped(state)) return 0;
  const std::string& localIni = state.localIniPath;
  UpdateRecordKeys keys = RecordKeysFor(state.companyName, localIni);

  {
    // Opened once here only so that a failure is traced; each entry reopens the key.
    reg::Key key;
    if (OpenOrCreateKey(keys.localUpdate, key) != reg::kSuccess) {
      TraceFile trace;
      trace.Trace("打开注册表 %s 字段失败.", keys.localUpdate.c_str());
    }
  }

  for (const auto& [staged, target] : state.installList) {
    if (RunStopped(state)) return 0;
    std::string file = FileNameOf(target);
    std::string version = lookup(state.versionList, target);
    // Upgrader files never reach the registry; their version goes straight to the descriptor.
    if (IsUpgraderFile(file)) {
      platform::ini::writeString(localIni, "File", file, version);
      continue;
    }

    // The one Key is reused for three keys, and it is closed on both branches before each reuse.
    reg::Key key;
    if (OpenOrCreateKey(keys.localUpdate, key) == reg::kSuccess && key.setString(target, staged) == reg::kSuccess) {
      key.close();
    } else {
      key.close();
      if (state.log) state.log->SendUpdateLog("6", localIni, "", false);
      platform::fs::scheduleReplaceAtRestart(staged, target);
    }

    if (OpenOrCreateKey(keys.version, key) == reg::kSuccess && key.setString(file, version) == reg::kSuccess) {
      key.close();
    } else {
      key.close();
      platform::ini::writeString(localIni, "File", file, version);
    }

    int32_t registerFlag = lookup(state.registerList, target);
    if (registerFlag != 0 && OpenOrCreateKey(keys.registerFile, key) == reg::kSuccess) {
      key.setDword(target, static_cast<uint32_t>(registerFlag));
      key.close();
    }
  }

  reg::Key key;
  if (OpenOrCreateKey(keys.version, key) == reg::kSuccess && key.setString("TotalVersion", remoteTotalVersion) == reg::kSuccess) {
    key.close();
  } else {
    key.close();
    platform::ini::writeString(localIni, "Global", "TotalVersion", remoteTotalVersion);
  }

  // The Unix time is cast to int32_t and written as decimal text.
  std::string now = std::to_string(static_cast<int32_t>(platform::clock().unixTime()));
  platform::ini::writeString(UpdateDataFilePath(ControlFolderOf(state)), "LastUpdate", DescriptorName(localIni), now);
  // Every path returns 0, whether or not a fallback was used.
  return 0;
}

}  // namespace kwoupgrade
