// The worker thread of an update run (the control's updateThread). The thread has a stop
// source of its own: a stop request stands for ending the thread by force, after which the
// run takes no further step and raises no event. A stopped thread is not waited for; it is
// left to return by itself, so whatever it touches must be owned through shared pointers.
//
// Waiting for the end of the thread goes through platform::clock(), so Cancel's one-second
// wait follows a virtual clock in tests.
//
// How Update starts a run (the guard is a new RunGuard for each acquisition):
//   auto worker = std::make_shared<UpdateWorker>();
//   state->stop = worker->StopToken();
//   worker->Start([state, guard] { RunUpdate(*state); guard->Release(); });
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kwoupgrade {

class UpdateWorker {
 public:
  UpdateWorker();
  // A thread still running is asked to stop and left to finish on its own.
  ~UpdateWorker();
  UpdateWorker(const UpdateWorker&) = delete;
  UpdateWorker& operator=(const UpdateWorker&) = delete;

  // The token of this worker's stop source; give it to the run (UpdateControlState::stop)
  // before Start.
  std::stop_token StopToken() const { return source_.get_token(); }

  // Runs `body` on a new thread. False when the thread could not be started (or was started
  // before).
  bool Start(std::function<void()> body);

  // Waits at most `ms` milliseconds of the process's clock for the thread to end. True when
  // it has ended, or was never started.
  bool WaitForEnd(uint32_t ms);

  // The thread has returned from its body (or was never started).
  bool Ended() const;

  // Ends the thread by force: the stop request.
  void RequestStop() { source_.request_stop(); }
  bool StopRequested() const { return source_.stop_requested(); }

  // Waits in real time, without a bound, until the body has returned and joins the thread.
  // For the end of a test and for a host that unloads.
  void Join();

 private:
  struct Completion {
    std::mutex lock;
    std::condition_variable_any changed;
    bool ended = false;
  };

  std::stop_source source_;
  std::shared_ptr<Completion> completion_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace kwoupgrade
