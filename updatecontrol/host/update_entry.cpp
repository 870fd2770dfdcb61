/*
 * Starts an update run for a page and runs it on a worker thread. StartUpdate takes the session
 * guard, copies the page's arguments into a fresh run state, and hands that state and the guard to
 * the worker lambda. UpdateThreadProc then runs whichever body currentBody picks: the test
 * override or RunUpdate.
 */
#include "updatecontrol/host/update_entry.h"

#include <mutex>

#include "platform/sync/named_mutex.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/engine/update_worker.h"
#include "updatecontrol/host/allow_list.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/host/window_thread.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

std::mutex bodyLock;
RunBody testBody;

// Returns a copy taken under bodyLock, so a body that a test swaps in while a worker runs does not
// change the call already under way.
RunBody currentBody() {
  std::lock_guard<std::mutex> hold(bodyLock);
  if (testBody) return testBody;
  return [](UpdateControlState& state) { RunUpdate(state); };
}

}  // namespace

void SetRunBodyForTesting(RunBody body) {
  std::lock_guard<std::mutex> hold(bodyLock);
  testBody = std::move(body);
}

bool AcquireRunGuard(const std::string& name, std::shared_ptr<RunGuard>& guardMutex) {
  platform::sync::NamedMutex mutex = platform::sync::NamedMutex::create(name.empty() ? kRunGuardName : name, true);
  if (mutex.alreadyExisted()) {
    mutex.close();
    return true;
  }
  if (!mutex.isOpen()) {
    TraceFile trace;
    trace.Trace("run guard not created, errno %d.", mutex.error());
    guardMutex = std::make_shared<RunGuard>();
    return false;
  }
  guardMutex = std::make_shared<RunGuard>(std::move(mutex));
  return false;
}

bool StartUpdate(UpdateEntry& entry, const std::string& localIni, const std::string& remoteUrl,
                 const std::string& detailUrl, int16_t mode) {
  // A true result means another run holds the guard, and none of the page state is touched.
  if (AcquireRunGuard("", entry.run.guardMutex)) return false;

  UpdateControlState& page = *entry.state;
  page.remoteIniUrl = remoteUrl;
  page.detailUrl = detailUrl;
  page.localIniPath = localIni;

  const std::string controlFolder = GetControlFolder();
  if (!AllowList::load(controlFolder).allows(page.remoteIniUrl)) {
    TraceFile trace;
    trace.Trace("url '%s' not allow.", page.remoteIniUrl.c_str());
    return false;
  }
  if (page.localIniPath.empty()) page.localIniPath = controlFolder + UrlLastSegment(page.remoteIniUrl);
  page.mode = mode;
  page.iniFolder = LocalDescriptorFolder(page.localIniPath);
  page.controlFolder = controlFolder;

  // The run works on its own copy, taken now: what the page calls while it runs cannot tear it.
  entry.runState = entry.newRunState(page);
  auto worker = std::make_shared<UpdateWorker>();
  // The worker's stop token goes into the run state before the thread starts, so the run sees it
  // from its first step.
  entry.runState->stop = worker->StopToken();
  // The lambda holds its own references to the run state and the guard, so both outlive a later
  // run that replaces entry.runState.
  bool started = worker->Start([state = entry.runState, guard = entry.run.guardMutex]() mutable {
    UpdateThreadProc(std::move(state), std::move(guard));
  });
  entry.run.updateThread = started ? worker : nullptr;
  return true;
}

void UpdateThreadProc(std::shared_ptr<UpdateControlState>&& state, std::shared_ptr<RunGuard>&& guard) {
  // The thread runs the module's code until it returns, also after Cancel has given up on it.
  platform::com::ModuleLock hold(&KwoModule());
  {
    // Makes the run's token the thread's current stop token for the body's hand-offs, and restores
    // the previous one before the guard is released.
    ScopedRunStop stop(state->stop);
    currentBody()(*state);
  }
  if (guard) guard->Release();
  guard.reset();
  state.reset();  // the last reference may be this one: destroyed while the module is held
}

}  // namespace kwoupgrade
