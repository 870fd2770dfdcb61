// Time as the programs see it: a millisecond tick count, wall-clock seconds, local time and
// sleeping. Code that waits takes its time from platform::clock(), so a test can install a
// virtual clock under which the long waits (10 s retries, 11 s offer, 5 min watchdog) pass
// at once while the code under test stays unchanged.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace platform {

struct LocalTime {
  int year, month, day;                   // month 1-12, day 1-31
  int hour, minute, second, millisecond;  // 0-23, 0-59, 0-59, 0-999
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
  virtual uint32_t tickCount() = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t unixTime() = 0;
  virtual LocalTime localTime() = 0;
  // Sleeps `ms` milliseconds. Returns early, with false, when `stop` is requested.
  virtual bool sleepFor(uint32_t ms, std::stop_token stop = {}) = 0;

  // Waits on `cv` (with `lock` held on entry and on return) until `ready()` holds, `stop` is
  // requested or `ms` milliseconds of this clock's time have passed; returns ready(). Whoever
  // makes `ready()` true must do so under the same mutex and then notify `cv`. Timed waits on
  // events go through here so that they follow a virtual clock. The default builds the wait
  // from sleepFor in steps of 10 ms of this clock's time; the clocks of this folder override it.
  virtual bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
                       std::stop_token stop, const std::function<bool()>& ready);
};

// The process's clock: the system clock unless a test installed another.
Clock& clock();

// Installs `c` as the process's clock (nullptr restores the system clock). For tests. The
// clock must outlive every call that may still use it.
void setClock(Clock* c);

// Shorthands for the code that waits.
inline uint32_t tickCount() { return clock().tickCount(); }
inline bool sleepFor(uint32_t ms, std::stop_token stop = {}) { return clock().sleepFor(ms, stop); }

// The real clock: CLOCK_MONOTONIC for ticks and waits, CLOCK_REALTIME and the time zone of the
// process for wall-clock and local time.
class SystemClock : public Clock {
 public:
  uint32_t tickCount() override;
  int64_t unixTime() override;
  LocalTime localTime() override;
  bool sleepFor(uint32_t ms, std::stop_token stop = {}) override;
  bool waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
               std::stop_token stop, const std::function<bool()>& ready) override;
};

}  // namespace platform
