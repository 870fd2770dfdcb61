/*
 * Implements the auto-reset event with one mutex-guarded flag: set() raises it and wakes all
 * waiters, and the first waiter to regain the mutex lowers it, so one set() releases one wait.
 */
#include "platform/sync/event.h"

#include "platform/time/clock.h"

namespace platform::sync {

void AutoResetEvent::set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  // Everyone re-checks; the first to take the lock consumes the signal.
  cv_.notify_all();
}

void AutoResetEvent::reset() {
  std::lock_guard<std::mutex> g(m_);
  set_ = false;
}

bool AutoResetEvent::isSet() const {
  std::lock_guard<std::mutex> g(m_);
  return set_;
}

WaitResult AutoResetEvent::wait(uint32_t timeoutMs, std::stop_token stop) {
  std::unique_lock<std::mutex> lock(m_);
  bool signalled;
  if (timeoutMs == kInfinite) {
    signalled = cv_.wait(lock, stop, [this] { return set_; });
  } else {
    signalled = platform::clock().waitFor(lock, cv_, timeoutMs, stop, [this] { return set_; });
  }
  // Both waits return the predicate's last value, so a flag that is set as a stop arrives still
  // counts as Signalled.
  if (signalled) {
    set_ = false;
    return WaitResult::Signalled;
  }
  return stop.stop_requested() ? WaitResult::Stopped : WaitResult::Timeout;
}

}  // namespace platform::sync
