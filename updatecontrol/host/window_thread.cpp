#include "updatecontrol/host/window_thread.h"

#include <glib.h>

#include <algorithm>

#include "platform/sync/event.h"
#include "platform/time/clock.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/transfer/trace_file.h"

namespace {

thread_local std::stop_token tlsRunStop;

enum RequestState : int { kPending, kRunning, kDone, kWithdrawn };

struct Request {
  std::function<void()> call;
  std::stop_token stop;
  std::atomic<int> state{kPending};
  platform::sync::AutoResetEvent done;
};

// What a source on the window's context carries. It holds the module while the source exists:
// the callback is the module's code.
struct Posted {
  explicit Posted(std::shared_ptr<Request> r) : request(std::move(r)) {}
  std::shared_ptr<Request> request;
  platform::com::ModuleLock hold{&KwoModule()};
};

struct Ticking {
  explicit Ticking(std::function<void()> t) : tick(std::move(t)) {}
  std::function<void()> tick;
  platform::com::ModuleLock hold{&KwoModule()};
};

void runSafely(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    // Nothing may leave a window handler.
  }
}

gboolean runRequest(gpointer data) {
  Request& request = *static_cast<Posted*>(data)->request;
  int expected = kPending;
  if (!request.stop.stop_requested() && request.state.compare_exchange_strong(expected, kRunning)) {
    runSafely(request.call);
    request.state.store(kDone);
    request.done.set();
  }
  return G_SOURCE_REMOVE;
}

void freePosted(gpointer data) { delete static_cast<Posted*>(data); }

gboolean runTick(gpointer data) {
  runSafely(static_cast<Ticking*>(data)->tick);
  return G_SOURCE_CONTINUE;
}

void freeTicking(gpointer data) { delete static_cast<Ticking*>(data); }

void attach(GMainContext* context, std::shared_ptr<Request> request) {
  GSource* source = g_idle_source_new();
  // A posted message, not idle work: it must not wait behind the host's own default sources.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runRequest, new Posted(std::move(request)), freePosted);
  g_source_attach(source, context);
  g_source_unref(source);
}

// Takes a request that has not started back; false when the window thread has it already.
bool withdraw(Request& request) {
  int expected = kPending;
  return request.state.compare_exchange_strong(expected, kWithdrawn);
}

}  // namespace

std::stop_token CurrentRunStop() { return tlsRunStop; }

ScopedRunStop::ScopedRunStop(std::stop_token stop) : previous_(std::exchange(tlsRunStop, std::move(stop))) {}

ScopedRunStop::~ScopedRunStop() { tlsRunStop = std::move(previous_); }

ControlWindow::ControlWindow() : context_(g_main_context_ref_thread_default()), thread_(std::this_thread::get_id()) {}

ControlWindow::~ControlWindow() {
  std::vector<std::pair<uint64_t, GSource*>> timers;
  {
    std::lock_guard<std::mutex> hold(timersLock_);
    timers.swap(timers_);
  }
  for (auto& [id, source] : timers) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  g_main_context_unref(context_);
}

bool ControlWindow::ContextServed() const {
  // A running loop, or a thread inside an iteration, owns the context; when this thread can
  // take it, nobody is serving it at this moment.
  if (g_main_context_acquire(context_)) {
    g_main_context_release(context_);
    return false;
  }
  return true;
}

HandOffResult ControlWindow::CallAndWait(std::function<void()> call, std::stop_token stop, const char* what) {
  if (OnWindowThread()) {
    runSafely(call);
    return HandOffResult::Delivered;
  }
  if (stop.stop_requested()) return HandOffResult::Stopped;
  auto request = std::make_shared<Request>();
  request->call = std::move(call);
  request->stop = stop;
  attach(context_, request);

  bool freeSeen = false;
  uint32_t freeSince = 0;
  for (;;) {
    platform::sync::WaitResult waited = request->done.wait(kServePollMs, stop);
    if (waited == platform::sync::WaitResult::Signalled) return HandOffResult::Delivered;
    if (waited == platform::sync::WaitResult::Stopped) {
      withdraw(*request);
      return HandOffResult::Stopped;
    }
    if (ContextServed()) {
      freeSeen = false;
      continue;
    }
    uint32_t now = platform::tickCount();
    if (!freeSeen) {
      freeSeen = true;
      freeSince = now;
      continue;
    }
    if (now - freeSince < kUnservedLimitMs || !withdraw(*request)) continue;
    unserved_.fetch_add(1);
    CTraceFile trace;
    trace.Trace("hand-off of %s dropped: nobody runs the control's main context.", what);
    return HandOffResult::Unserved;
  }
}

void ControlWindow::Post(std::function<void()> call) {
  auto request = std::make_shared<Request>();
  request->call = std::move(call);
  attach(context_, std::move(request));
}

uint64_t ControlWindow::StartTimer(uint32_t periodMs, std::function<void()> tick) {
  GSource* source = g_timeout_source_new(periodMs);
  g_source_set_callback(source, runTick, new Ticking(std::move(tick)), freeTicking);
  std::lock_guard<std::mutex> hold(timersLock_);
  uint64_t id = nextTimer_++;
  timers_.emplace_back(id, source);
  g_source_attach(source, context_);
  return id;
}

void ControlWindow::StopTimer(uint64_t id) {
  GSource* source = nullptr;
  {
    std::lock_guard<std::mutex> hold(timersLock_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [id](const auto& t) { return t.first == id; });
    if (it == timers_.end()) return;
    source = it->second;
    timers_.erase(it);
  }
  g_source_destroy(source);
  g_source_unref(source);
}
