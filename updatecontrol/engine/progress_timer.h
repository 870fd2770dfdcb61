// The progress timer of a run (id 1, every 200 ms on the control's window thread), its stall
// watchdog, and Cancel, which stops a run from outside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "updatecontrol/engine/run_guard.h"
#include "updatecontrol/engine/update_worker.h"

namespace kwoupgrade {

struct UpdateControlState;

// What the control keeps of its run besides the shared state: the worker thread and the
// single-run guard of the last Update (either may be null).
struct RunHandles {
  std::shared_ptr<UpdateWorker> updateThread;
  std::shared_ptr<RunGuard> guardMutex;
};

// Raises UpdateResult directly on the window thread (the caller's thread).
using DirectResultEvent = std::function<void(long result)>;

inline constexpr uint32_t kProgressTimerId = 1;
inline constexpr uint32_t kProgressTimerPeriodMs = 200;
// A download that received nothing for longer than this is cancelled.
inline constexpr uint32_t kStallLimitMs = 300000;
// Cancel gives the worker and the log thread this long each.
inline constexpr uint32_t kCancelWaitMs = 1000;

// One tick of timer id 1: DownloadProgress with the downloader's percentage (when the total is
// known), the tray icon's next frame with "文件 %s 进度 %d%%" (when mode is not 0), and the
// watchdog: more than five minutes without a received byte while a download is under way sends
// telemetry "8-" + URL, writes "下载超过5分钟没有进度，取消下载.", cancels the run and raises
// UpdateResult 5 through `updateResult`.
void OnTimer(UpdateControlState& state, RunHandles& run, const DirectResultEvent& updateResult);

// Stops the run's progress timer, removes the tray icon, aborts the download, gives the worker
// one second (else writes "强制结束下载线程.", stops it and forgets it; a stopped worker takes
// no further step and raises no event), gives the log thread one second, and releases the
// guard. Raises no event. Returns at once when no run is active.
void Cancel(UpdateControlState& state, RunHandles& run);

// The process-wide values of the timer handler, shared by every control of the process.
struct ProgressTimerCounters {
  int32_t total = 0;
  int32_t received = 0;
  int32_t lastReceived = 0;
  uint32_t lastChange = 0;  // tick count of the last observed change
  bool ticked = false;      // a tick has happened in this process
};
ProgressTimerCounters ProgressTimerCountersNow();
void ResetProgressTimerForTesting();

// received * 100 / total in integer arithmetic, without overflow for any counts; total != 0.
long ProgressPercent(int32_t received, int32_t total);

}  // namespace kwoupgrade
