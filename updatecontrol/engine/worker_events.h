// How the run's worker raises its events: through the control's site, and never once the run
// has been told to stop (a stopped worker raises nothing more).
#pragma once

#include <string>

#include "updatecontrol/model/control_state.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

inline void RaiseStatus(UpdateControlState& state, const std::string& text) {
  if (!RunStopped(state) && state.site) state.site->RaiseWorkerEvent(kEventSendStatus, text, {}, 0);
}

inline void RaiseResult(UpdateControlState& state, long result) {
  if (!RunStopped(state) && state.site) state.site->RaiseWorkerEvent(kEventUpdateResult, {}, {}, result);
}

inline void RaiseModuleProgress(UpdateControlState& state, long progress, const std::string& fileName) {
  if (!RunStopped(state) && state.site) state.site->RaiseDownloadProgress(progress, fileName);
}

// Telemetry of the run: synchronous, about the local descriptor.
inline void SendRunLog(UpdateControlState& state, const std::string& tag, const std::string& extra) {
  if (!RunStopped(state) && state.log) state.log->SendUpdateLog(tag, state.localIniPath, extra, false);
}

}  // namespace kwoupgrade
