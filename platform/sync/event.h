// An auto-reset event: set() lets exactly one wait through (the waiter resets it as it leaves);
// a set() with nobody waiting stays until the next wait.
//
// Timeouts count on platform::clock(), so under a VirtualClock they pass in virtual time: in
// auto-advance mode a wait that is not signalled gets a short real grace period for another
// thread to signal it, then times out with virtual time moved to its deadline; in manual mode
// it blocks until the test advances past the deadline. Every wait also ends when its stop
// token is requested. Under the system clock a wait sleeps on a condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace platform::sync {

enum class WaitResult { Signalled, Timeout, Stopped };

class AutoResetEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFFu;

  explicit AutoResetEvent(bool initiallySet = false) : set_(initiallySet) {}
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  void reset();
  bool isSet() const;

  // Waits until the event is set (and resets it), `timeoutMs` pass on the process's clock
  // (kInfinite: never), or `stop` is requested. A set event wins over a stop request.
  WaitResult wait(uint32_t timeoutMs, std::stop_token stop = {});

 private:
  mutable std::mutex m_;
  std::condition_variable_any cv_;
  bool set_;
};

}  // namespace platform::sync
