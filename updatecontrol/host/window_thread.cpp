#include "updatecontrol/host/window_thread.h"

#include <glib.h>

#include <algorithm>
#include <deque>

#include "platform/sync/event.h"
#include "platform/time/clock.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

thread_local std::stop_token tlsRunStop;

enum RequestState : int { kPending, kRunning, kDone, kWithdrawn };

struct Request {
  std::function<void()> call;
  std::stop_token stop;
  std::atomic<int> state{kPending};
  platform::sync::AutoResetEvent done;
};

void runSafely(const std::function<void()>& call) {
  try {
    call();
  } catch (...) {
    // Nothing may leave a window handler.
  }
}

// Takes a request that has not started back; false when the window thread has it already.
bool withdraw(Request& request) {
  int expected = kPending;
  return request.state.compare_exchange_strong(expected, kWithdrawn);
}

// A timer's tick, made, run and freed on the window thread. It holds the module: the
// callback is the module's code.
struct Ticker {
  explicit Ticker(std::function<void()> t) : tick(std::move(t)) {}
  std::function<void()> tick;
  platform::com::ModuleLock hold{&KwoModule()};
};

gboolean runTick(gpointer data) {
  runSafely(static_cast<Ticker*>(data)->tick);
  return G_SOURCE_CONTINUE;
}

void freeTicker(gpointer data) { delete static_cast<Ticker*>(data); }

}  // namespace

// The queue of requests for the window thread. One idle source per request takes the oldest
// request; the sources refer to the mailbox, which lives until the last of them is gone.
struct ControlWindow::Mailbox {
  std::atomic<int> refs{1};
  std::mutex lock;
  std::deque<std::shared_ptr<Request>> requests;

  void release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  static gboolean dispatch(gpointer data) {
    Mailbox* box = static_cast<Mailbox*>(data);
    std::shared_ptr<Request> request;
    {
      std::lock_guard<std::mutex> hold(box->lock);
      if (box->requests.empty()) return G_SOURCE_REMOVE;
      request = std::move(box->requests.front());
      box->requests.pop_front();
    }
    int expected = kPending;
    if (!request->stop.stop_requested() && request->state.compare_exchange_strong(expected, kRunning)) {
      runSafely(request->call);
      request->state.store(kDone);
      request->done.set();
    }
    return G_SOURCE_REMOVE;
  }

  static void sourceGone(gpointer data) {
    KwoModule().unlock();
    static_cast<Mailbox*>(data)->release();
  }

  void post(GMainContext* context, std::shared_ptr<Request> request) {
    {
      std::lock_guard<std::mutex> hold(lock);
      requests.push_back(std::move(request));
    }
    refs.fetch_add(1, std::memory_order_relaxed);
    KwoModule().lock();
    GSource* source = g_idle_source_new();
    // A posted message, not idle work: it must not wait behind the host's own default sources.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, dispatch, this, sourceGone);
    g_source_attach(source, context);
    g_source_unref(source);
  }
};

std::stop_token CurrentRunStop() { return tlsRunStop; }

ScopedRunStop::ScopedRunStop(std::stop_token stop) : previous_(std::exchange(tlsRunStop, std::move(stop))) {}

ScopedRunStop::~ScopedRunStop() { tlsRunStop = std::move(previous_); }

ControlWindow::ControlWindow()
    : context_(g_main_context_ref_thread_default()), thread_(std::this_thread::get_id()), mailbox_(new Mailbox) {}

ControlWindow::~ControlWindow() {
  for (auto& [id, source] : timers_) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  mailbox_->release();
  g_main_context_unref(context_);
}

bool ControlWindow::ContextServed() const {
  // When this thread can take the context, nobody holds it at this moment.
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
  mailbox_->post(context_, request);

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
    TraceFile trace;
    trace.Trace("hand-off of %s dropped: nobody runs the control's main context.", what);
    return HandOffResult::Unserved;
  }
}

void ControlWindow::Post(std::function<void()> call) {
  auto request = std::make_shared<Request>();
  request->call = std::move(call);
  mailbox_->post(context_, std::move(request));
}

uint64_t ControlWindow::StartTimer(uint32_t periodMs, std::function<void()> tick) {
  uint64_t id = nextTimer_.fetch_add(1);
  if (OnWindowThread()) {
    AddTimer(id, periodMs, std::move(tick));
  } else {
    Post([self = shared_from_this(), id, periodMs, tick = std::move(tick)]() mutable {
      self->AddTimer(id, periodMs, std::move(tick));
    });
  }
  return id;
}

void ControlWindow::StopTimer(uint64_t id) {
  if (OnWindowThread()) RemoveTimer(id);
  else Post([self = shared_from_this(), id] { self->RemoveTimer(id); });
}

void ControlWindow::AddTimer(uint64_t id, uint32_t periodMs, std::function<void()> tick) {
  auto early = std::find(stoppedBeforeStart_.begin(), stoppedBeforeStart_.end(), id);
  if (early != stoppedBeforeStart_.end()) {
    stoppedBeforeStart_.erase(early);
    return;
  }
  GSource* source = g_timeout_source_new(periodMs);
  g_source_set_callback(source, runTick, new Ticker(std::move(tick)), freeTicker);
  g_source_attach(source, context_);
  timers_.emplace_back(id, source);
}

void ControlWindow::RemoveTimer(uint64_t id) {
  auto it = std::find_if(timers_.begin(), timers_.end(), [id](const auto& t) { return t.first == id; });
  if (it == timers_.end()) {
    // Its start is still on the way (posted from a worker): it will not start.
    stoppedBeforeStart_.push_back(id);
    return;
  }
  GSource* source = it->second;
  timers_.erase(it);
  g_source_destroy(source);
  g_source_unref(source);
}

}  // namespace kwoupgrade
