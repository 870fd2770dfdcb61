// The control's window: the GLib main context that was the thread-default context of the
// thread that created the control (the page's thread), and that thread. Posted calls and
// timers run as sources on that context, so they run on whichever thread iterates it, which
// is the page's thread in every host that runs its scripts from its main loop.
//
// The hand-off (CallAndWait) is how a worker has something done on the window thread: the
// call is posted as an idle source and the worker waits until it has returned. The wait ends
// early in two cases only, and the call is then withdrawn (it will never run):
//  - the worker's stop token is requested (Cancel ended the run);
//  - nobody serves the context: the worker checks every kServePollMs whether some thread
//    holds the context; when it has found the context free at every check for
//    kUnservedLimitMs in a row, it gives up. A running g_main_loop_run holds its context the
//    whole time, a thread inside an iteration for that iteration, and a thread that made the
//    context its thread-default one (g_main_context_push_thread_default) until it pops it.
//    So a host that runs its loop, or pumps a context it pushed, is waited for however busy
//    its thread is, as a window is; a host that never runs a loop on the global default
//    context loses the event after that time. Cancel and the control's destruction release a
//    waiting worker in every case (its stop token).
// A call made on the window thread itself runs at once.
//
// Waits use platform::clock(), so tests can run them under a virtual clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GSource GSource;

namespace kwoupgrade {

inline constexpr uint32_t kServePollMs = 250;
inline constexpr uint32_t kUnservedLimitMs = 2000;

enum class HandOffResult {
  Delivered,  // the call ran on the window thread and returned
  Stopped,    // the stop token was requested first; the call was withdrawn
  Unserved,   // nobody iterated the window's context; the call was withdrawn
};

class ControlWindow : public std::enable_shared_from_this<ControlWindow> {
 public:
  // Takes the calling thread as the window thread and its thread-default main context.
  ControlWindow();
  ~ControlWindow();
  ControlWindow(const ControlWindow&) = delete;
  ControlWindow& operator=(const ControlWindow&) = delete;

  GMainContext* context() const { return context_; }
  bool OnWindowThread() const { return std::this_thread::get_id() == thread_; }

  // Runs `call` on the window thread and waits for it (see above). `what` names the call in
  // the trace line of a withdrawn hand-off.
  HandOffResult CallAndWait(std::function<void()> call, std::stop_token stop = {}, const char* what = "call");

  // Runs `call` on the window thread later, without waiting.
  void Post(std::function<void()> call);

  // A repeating timer on the window's context, callable from any thread: the timer itself is
  // made and removed on the window thread (a request from elsewhere is posted). Ids are never 0.
  uint64_t StartTimer(uint32_t periodMs, std::function<void()> tick);
  void StopTimer(uint64_t id);

  // Hand-offs that were withdrawn because nobody served the context (for tests and traces).
  uint64_t unservedCount() const { return unserved_.load(); }

  struct Mailbox;

 private:
  bool ContextServed() const;
  void AddTimer(uint64_t id, uint32_t periodMs, std::function<void()> tick);  // window thread
  void RemoveTimer(uint64_t id);                                             // window thread

  GMainContext* context_;
  std::thread::id thread_;
  // Requests travel to the window thread through this queue rather than through the sources'
  // data, so their hand-over is ordered by a lock of ours.
  Mailbox* mailbox_;
  std::atomic<uint64_t> unserved_{0};
  std::atomic<uint64_t> nextTimer_{1};
  // Window thread only.
  std::vector<std::pair<uint64_t, GSource*>> timers_;
  std::vector<uint64_t> stoppedBeforeStart_;
};

// The stop token of the run on the calling thread, which the hand-offs of that thread obey.
// UpdateThreadProc sets it for its worker; other threads have none.
std::stop_token CurrentRunStop();
class ScopedRunStop {
 public:
  explicit ScopedRunStop(std::stop_token stop);
  ~ScopedRunStop();
  ScopedRunStop(const ScopedRunStop&) = delete;
  ScopedRunStop& operator=(const ScopedRunStop&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace kwoupgrade
