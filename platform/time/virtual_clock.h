// A clock for tests: virtual tick count, wall time and local time that move only when a sleep,
// a timed wait or the test moves them.
//
// Two modes:
// - Auto-advance (the default): sleepFor moves virtual time forward to its deadline at once and
//   returns; a timed wait (waitFor, and so AutoResetEvent::wait) that is not satisfied right
//   away first waits a short grace period of real time (autoWaitGrace, 20 ms by default) so
//   that other threads may satisfy it, then moves virtual time to its deadline and times out.
//   A code path that waits 5 minutes thus costs the test about nothing; a signal that another
//   thread is about to give still arrives. A signal that comes later than the grace period is
//   seen as a timeout: tests where one thread waits for work that takes real time use manual
//   mode.
// - Manual: sleepers and timed waiters block until the test calls advance() past their
//   deadline (or their wait is satisfied, or a stop is requested). waitForBlocked() lets the
//   test wait until the threads under test have reached their waits before it advances.
//
// Both modes honour stop tokens: a sleep or wait whose stop is requested returns false at once
// without moving time. Every sleepFor and every timed wait is recorded with its duration, so a
// test can assert "five pauses of 10000 ms".
//
// The virtual machine's time zone is UTC: localTime() is the virtual wall time in UTC.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/time/clock.h"

namespace platform {

class VirtualClock : public Clock {
 public:
  // 2010-01-01 00:00:00 UTC, in milliseconds since 1970.
  static constexpr int64_t kDefaultUnixMs = 1262304000000;

  explicit VirtualClock(uint32_t startTick = 1000, int64_t startUnixMs = kDefaultUnixMs);
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  uint32_t tickCount() override;
  int64_t unixTime() override;
  LocalTime localTime() override;
  bool sleepFor(uint32_t ms, std::stop_token stop = {}) override;
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
               std::stop_token stop, const std::function<bool()>& ready) override;

  // Moves virtual time forward and wakes every sleeper and waiter whose deadline has come.
  void advance(uint64_t ms);
  // Milliseconds of virtual time since the clock was made.
  uint64_t elapsed() const;
  // Sets the tick count (to test the wrap at 2^32) or the wall time without moving elapsed().
  void setTickCount(uint32_t tick);
  void setUnixTimeMs(int64_t unixMs);

  void setAutoAdvance(bool on);
  bool autoAdvance() const;
  void setAutoWaitGrace(std::chrono::milliseconds realTime);

  // Durations of the sleepFor calls and timeouts of the timed waits, in call order.
  std::vector<uint32_t> sleeps() const;
  std::vector<uint32_t> waits() const;
  void clearRecords();

  // Threads blocked in a sleep or wait in manual mode right now.
  std::size_t blockedCount() const;
  // Waits (in real time, at most `realTimeout`) until at least `n` threads are blocked.
  bool waitForBlocked(std::size_t n, std::chrono::milliseconds realTimeout = std::chrono::seconds(10)) const;

 private:
  struct Waiter;
  // Blocks in manual mode until `ready()`, stop, or virtual time reaches `deadline`.
  void blockUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint64_t deadline,
                  std::stop_token stop, const std::function<bool()>& ready);
  void advanceTo(uint64_t target);

  mutable std::mutex m_;
  mutable std::condition_variable state_;  // waiters registered or a wake-up finished
  uint64_t elapsed_ = 0;
  uint32_t tickBase_;
  int64_t unixBaseMs_;
  bool auto_ = true;
  std::chrono::milliseconds grace_{20};
  std::vector<uint32_t> sleeps_;
  std::vector<uint32_t> waits_;
  std::vector<Waiter*> waiters_;
};

}  // namespace platform
