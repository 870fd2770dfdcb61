/*
 * Keeps the process's clock in an atomic pointer that falls back to a function-local SystemClock.
 * It implements the system clock on the POSIX monotonic and real-time clocks, plus the base
 * class's polling wait.
 */
#include "platform/time/clock.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace platform {
namespace {

// The release store in setClock pairs with the acquire load in clock(), so a clock built before it
// was installed is seen fully constructed.
std::atomic<Clock*> installed{nullptr};

SystemClock& systemClock() {
  static SystemClock c;
  return c;
}

}  // namespace

Clock& clock() {
  Clock* c = installed.load(std::memory_order_acquire);
  return c ? *c : systemClock();
}

void setClock(Clock* c) { installed.store(c, std::memory_order_release); }

bool Clock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
                    std::stop_token stop, const std::function<bool()>& ready) {
  // A clock that only knows how to sleep: look at `ready` between short sleeps of its own time.
  (void)cv;
  constexpr uint32_t kStep = 10;
  uint32_t waited = 0;
  while (!ready()) {
    if (stop.stop_requested() || waited >= ms) return false;
    // The last step is cut to the time left: ms 25 gives steps of 10, 10 and 5.
    uint32_t step = std::min(kStep, ms - waited);
    // The lock is dropped while sleeping so that whoever makes ready() true can take it. If the
    // sleep is stopped, the predicate's value is returned, so a condition that became ready still
    // wins.
    lock.unlock();
    bool slept = sleepFor(step, stop);
    lock.lock();
    if (!slept) return ready();
    waited += step;
  }
  return true;
}

uint32_t SystemClock::tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // Truncating to 32 bits makes the count wrap about every 49.7 days, as GetTickCount does.
  return static_cast<uint32_t>(ms);
}

int64_t SystemClock::unixTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec);
}

LocalTime SystemClock::localTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  struct tm t {};
  localtime_r(&seconds, &t);
  return LocalTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                   t.tm_min,         t.tm_sec,     static_cast<int>(ts.tv_nsec / 1000000)};
}

bool SystemClock::sleepFor(uint32_t ms, std::stop_token stop) {
  if (stop.stop_requested()) return false;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  // Nothing ever notifies `cv` except a stop request, so this ends at the deadline or on stop.
  cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; });
  return !stop.stop_requested();
}

bool SystemClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
                          std::stop_token stop, const std::function<bool()>& ready) {
  return cv.wait_for(lock, stop, std::chrono::milliseconds(ms), ready);
}

}  // namespace platform
