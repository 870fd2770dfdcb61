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

// What Update works on. The page's calls read and write `state` on the page's thread; every
// run gets a state of its own (`runState`), made by `newRunState` from what the page set, with
// its own stop token, lists and downloader. Nothing a run touches is reachable from the page's
// calls or from a later run, so a worker that Cancel gave up on cannot disturb either.
struct UpdateEntry {
  std::shared_ptr<UpdateControlState> state;
  std::shared_ptr<UpdateControlState> runState;  // the last run's; null before the first run
  RunHandles run;
  std::function<std::shared_ptr<UpdateControlState>(const UpdateControlState& page)> newRunState;

  // The state the progress timer and Cancel act on: the last run's, else the page's.
  UpdateControlState& activeState() const { return runState ? *runState : *state; }
};

// The scripting method Update. TRUE when the worker was started (also when the thread could
// not be started: the guard then stays held until Cancel); FALSE when a run is active
// anywhere in the session (nothing changes) or when the URL is refused (arguments stored,
// trace line "url '%s' not allow.", guard kept until Cancel).
bool StartUpdate(UpdateEntry& entry, const std::string& localIni, const std::string& remoteUrl,
                 const std::string& detailUrl, int16_t mode);

// The worker's body: runs the update run to its end (its hand-offs obey the run's stop
// token), then releases its own acquisition of the guard, which Cancel may have released first.
// It takes the run's state and guard over and drops them before it lets the module go, so
// their destructors never run in an unloaded module.
void UpdateThreadProc(std::shared_ptr<UpdateControlState>&& state, std::shared_ptr<RunGuard>&& guard);

// Replaces the update run the workers run (nullptr: the real RunUpdate again), so tests can
// give a worker a body that blocks where they need it.
using RunBody = std::function<void(UpdateControlState&)>;
void SetRunBodyForTesting(RunBody body);

}  // namespace kwoupgrade
