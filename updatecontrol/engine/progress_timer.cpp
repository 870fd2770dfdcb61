/*
 * The timer handler keeps process-wide counters under countersLock, shared by every control.
 * OnTimer copies the downloader's progress into them, raises DownloadProgress and advances the
 * tray icon, then checks whether the received count has stayed the same for longer than
 * kStallLimitMs. A stall with a known URL sends telemetry and goes through Cancel, which stops the
 * timer, aborts the download, waits on or abandons the worker and the log thread, and releases the
 * guard.
 */
#include "updatecontrol/engine/progress_timer.h"

#include <cstdio>
#include <mutex>

#include "platform/time/clock.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/trace/trace_file.h"
#include "updatecontrol/transfer/update_log.h"

namespace kwoupgrade {

namespace {

std::mutex countersLock;
ProgressTimerCounters counters;

}  // namespace

long ProgressPercent(int32_t received, int32_t total) {
  // The multiply is done in 64 bits: 30,000,000 of 60,000,000 gives 3,000,000,000 / 60,000,000 =
  // 50, where a 32-bit multiply would overflow.
  return static_cast<long>(static_cast<int64_t>(received) * 100 / total);
}

ProgressTimerCounters ProgressTimerCountersNow() {
  std::lock_guard<std::mutex> hold(countersLock);
  return counters;
}

void ResetProgressTimerForTesting() {
  std::lock_guard<std::mutex> hold(countersLock);
  counters = ProgressTimerCounters{};
}

void OnTimer(UpdateControlState& state, RunHandles& run, const DirectResultEvent& updateResult) {
  int32_t total = 0;
  int32_t received = 0;
  {
    std::lock_guard<std::mutex> hold(countersLock);
    // Without a downloader the counters keep their last values.
    if (state.downloader) state.downloader->GetProgress(counters.total, counters.received);
    total = counters.total;
    received = counters.received;
  }

  std::string text;
  // A zero total raises no progress event, and the tray gets an empty text.
  if (total != 0) {
    long percent = ProgressPercent(received, total);
    std::string file = state.currentFile();
    if (state.site) state.site->RaiseDownloadProgress(percent, file);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld%%", percent);
    text = "文件 " + file + " 进度 " + buffer;
  }
  if (state.mode != 0 && state.site) state.site->UpdateTrayIcon(1, text);

  bool stalled = false;
  {
    std::lock_guard<std::mutex> hold(countersLock);
    uint32_t now = platform::tickCount();
    // The first tick sets the baseline, so a stall is measured from then.
    if (!counters.ticked) {
      counters.ticked = true;
      counters.lastChange = now;
    }
    if (received != counters.lastReceived) {
      counters.lastReceived = received;
      counters.lastChange = now;
    } else if (now - counters.lastChange > kStallLimitMs) {
      stalled = true;
    }
  }
  if (!stalled) return;
  std::string url = state.downloader ? state.downloader->GetUrl() : std::string();
  // Without a URL no download is under way, so nothing is cancelled.
  if (url.empty()) return;
  if (state.log) state.log->SendUpdateLog("8-" + url, state.localIniPath, "", false);
  {
    std::lock_guard<std::mutex> hold(countersLock);
    // The stall clock restarts, so the next tick does not report the same stall again.
    counters.lastChange = platform::tickCount();
  }
  TraceFile trace;
  trace.Trace("下载超过5分钟没有进度，取消下载.");
  Cancel(state, run);
  if (updateResult) updateResult(5);
}

void Cancel(UpdateControlState& state, RunHandles& run) {
  // A cancelled run never reaches its own end, which would stop the timer.
  if (state.site) {
    state.site->StopProgressTimer();
    state.site->UpdateTrayIcon(2, "");
  }
  if (state.downloader) state.downloader->Abort();
  // When the worker has not ended within the wait, it is told to stop and the handle is dropped.
  if (run.updateThread && !run.updateThread->WaitForEnd(kCancelWaitMs)) {
    TraceFile trace;
    trace.Trace("强制结束下载线程.");
    run.updateThread->RequestStop();
    run.updateThread.reset();
  }
  if (state.log) state.log->StopLogThread(kCancelWaitMs);
  // Releasing the single-run guard lets a later Update start a run.
  if (run.guardMutex) run.guardMutex->Release();
}

}  // namespace kwoupgrade
