/*
 * Records the run's force flag in the product's local-update key, then walks a copy of the install
 * list. Ordinary targets are tested for use, and upgrader files are scheduled or handed to the
 * page instead.
 */
#include "updatecontrol/install/target_check.h"

#include "platform/fs/pending_replacements.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/install/update_records.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace reg = platform::registry;

bool CheckTargetsInUse(UpdateControlState& state, int32_t force) {
  UpdateRecordKeys keys = RecordKeysFor(state.companyName, state.localIniPath);
  reg::Key key;
  // If the key can be neither opened nor created, only the force value is lost; the walk still
  // runs.
  if (OpenOrCreateKey(keys.localUpdate, key) == reg::kSuccess) {
    key.setDword("", static_cast<uint32_t>(force));
    key.close();
  }

  bool inUse = false;
  // A copy: the page's UpdateSelf handler runs while the walk waits and must not disturb it.
  const auto entries = state.installList;
  for (const auto& [staged, target] : entries) {
    // A stop ends the walk at once, and the result reports only the entries tested so far.
    if (RunStopped(state)) break;
    if (!PathExists(target)) continue;
    if (!IsUpgraderFile(FileNameOf(target))) {
      if (TargetInUse(target)) {
        TraceFile trace;
        trace.Trace("Open Failed %s", target.c_str());
        inUse = true;
      }
    } else if (state.mode == 2) {
      platform::fs::scheduleReplaceAtRestart(staged, target);
    } else {
      {
        TraceFile trace;
        trace.Trace("from %s to %s", staged.c_str(), target.c_str());
      }
      // Without a site the upgrader file is traced but not handed over.
      if (state.site) state.site->RaiseWorkerEvent(kEventUpdateSelf, staged, target, 0);
    }
  }
  return inUse;
}

}  // namespace kwoupgrade
