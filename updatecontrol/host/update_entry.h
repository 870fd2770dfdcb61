// Update: how a page starts an update run. It takes the session-wide single-run guard,
// records its arguments, accepts the run only for a remote descriptor on the allow-list
// (allow_list.h), derives the run's paths and starts the worker thread (UpdateThreadProc),
// which runs the update run and releases the guard.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "updatecontrol/model/control_state.h"
#include "updatecontrol/engine/progress_timer.h"
#include "updatecontrol/engine/run_guard.h"

namespace kwoupgrade {

// The name of the guard in the logon session: while any process holds it no other run starts.
inline constexpr const char* kRunGuardName = "{7249F7B1-DB21-1821-DB2E-7620A55B0712}";

// Creates the guard mutex under `name` ("" for kRunGuardName), owned by the caller. True when
// it existed already (the new handle is closed, `guardMutex` left alone); otherwise false with
// the handle stored in `guardMutex` (an empty holder when the platform could not create it:
// the run then goes on unguarded, and a trace line says so).
bool AcquireRunGuard(const std::string& name, std::shared_ptr<RunGuard>& guardMutex);

// What Update works on: the control's state and run handles.
struct UpdateEntry {
  std::shared_ptr<UpdateControlState> state;
  RunHandles run;
  // A state for a new run that copies what the run reads from `previous`. Used when the last
  // run's worker was stopped but has not returned yet: it keeps the old state (and downloader)
  // to itself, so nothing it may still touch is shared with the new run.
  std::function<std::shared_ptr<UpdateControlState>(const UpdateControlState& previous)> renewState;
};

// The scripting method Update. TRUE when the worker was started (also when the thread could
// not be started: the guard then stays held until Cancel); FALSE when a run is active
// anywhere in the session (nothing changes) or when the URL is refused (arguments stored,
// trace line "url '%s' not allow.", guard kept until Cancel).
bool StartUpdate(UpdateEntry& entry, const std::string& localIni, const std::string& remoteUrl,
                 const std::string& detailUrl, int16_t mode);

// The worker's body: runs the update run to its end (its hand-offs obey the run's stop
// token), then releases its own acquisition of the guard, which Cancel may have released first.
void UpdateThreadProc(std::shared_ptr<UpdateControlState> state, std::shared_ptr<RunGuard> guard);

// Replaces the update run the workers run (nullptr: the real RunUpdate again), so tests can
// give a worker a body that blocks where they need it.
using RunBody = std::function<void(UpdateControlState&)>;
void SetRunBodyForTesting(RunBody body);

}  // namespace kwoupgrade
