/*
 * Runs one body on one thread and records the body's end in a Completion block shared between the
 * worker and the thread. Because the thread holds its own pointer to that block, a detached thread
 * can still mark its end after the worker is gone. Ended, WaitForEnd and Join all read the flag
 * under the block's lock.
 */
#include "updatecontrol/engine/update_worker.h"

#include <system_error>

#include "platform/time/clock.h"

namespace kwoupgrade {

UpdateWorker::UpdateWorker() : completion_(std::make_shared<Completion>()) {}

// Joins only a thread that has already ended, so destruction never blocks; a running thread is
// asked to stop and detached.
UpdateWorker::~UpdateWorker() {
  if (!thread_.joinable()) return;
  if (Ended()) {
    thread_.join();
    return;
  }
  source_.request_stop();
  thread_.detach();
}

bool UpdateWorker::Start(std::function<void()> body) {
  if (started_) return false;
  std::shared_ptr<Completion> completion = completion_;
  try {
    // Captures the shared block, never `this`, so the lambda outlives the worker safely.
    thread_ = std::thread([completion, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        // Nothing may leave a worker thread; the run's own failure handling has reported.
      }
      body = nullptr;  // drop what the body holds before the thread counts as ended
      std::lock_guard<std::mutex> hold(completion->lock);
      completion->ended = true;
      completion->changed.notify_all();
    });
  } catch (const std::system_error&) {
    // `started_` stays false, so Start may be tried again.
    return false;
  }
  started_ = true;
  return true;
}

bool UpdateWorker::Ended() const {
  if (!started_) return true;
  std::lock_guard<std::mutex> hold(completion_->lock);
  return completion_->ended;
}

bool UpdateWorker::WaitForEnd(uint32_t ms) {
  if (!started_) return true;
  std::unique_lock<std::mutex> hold(completion_->lock);
  if (completion_->ended) return true;
  // The predicate is rechecked under the lock, so an end signalled between the check above and the
  // wait is not lost.
  return platform::clock().waitFor(hold, completion_->changed, ms, {}, [this] { return completion_->ended; });
}

void UpdateWorker::Join() {
  if (!thread_.joinable()) return;
  {
    std::unique_lock<std::mutex> hold(completion_->lock);
    completion_->changed.wait(hold, [this] { return completion_->ended; });
  }
  thread_.join();
}

}  // namespace kwoupgrade
