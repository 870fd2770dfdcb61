/*
 * Implements a test clock whose time is a virtual millisecond counter, elapsed_, that only
 * advanceTo moves forward; tick count and wall time are bases added to it, so setting them never
 * moves elapsed_. Sleeps and timed waits record their durations, then either advance time
 * themselves (auto mode) or register a Waiter and block until advanceTo marks it expired. m_
 * guards the clock's state and each waiter's own mutex guards its expired flag; advanceTo never
 * holds m_ while taking a waiter's mutex, because blockUntil takes m_ while holding that mutex.
 */
#include "platform/time/virtual_clock.h"

#include <time.h>

#include <algorithm>
#include <thread>

namespace platform {

// One blocked sleeper or waiter. `expired` is guarded by the waiter's own mutex (so that setting
// it and notifying cannot slip between the waiter's test and its sleep); `firing` by the
// clock's mutex: while it is set, advance() is about to touch the waiter's mutex and condition,
// so the waiter must not leave (and let them be destroyed) before it is cleared.
struct VirtualClock::Waiter {
  uint64_t deadline;
  std::mutex* mutex;
  std::condition_variable_any* cv;
  bool expired = false;
  bool firing = false;
};

VirtualClock::VirtualClock(uint32_t startTick, int64_t startUnixMs) : tickBase_(startTick), unixBaseMs_(startUnixMs) {}

uint32_t VirtualClock::tickCount() {
  std::lock_guard<std::mutex> g(m_);
  // The sum is truncated to 32 bits, so the tick count wraps as a real one does: a base of
  // 4294967000 plus 500 ms reads 204.
  return static_cast<uint32_t>(tickBase_ + elapsed_);
}

int64_t VirtualClock::unixTime() {
  std::lock_guard<std::mutex> g(m_);
  int64_t ms = unixBaseMs_ + static_cast<int64_t>(elapsed_);
  // Rounds toward negative infinity, so times before 1970 map to the second that contains them: -1
  // ms gives -1 and -1001 ms gives -2.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

LocalTime VirtualClock::localTime() {
  int64_t ms;
  {
    std::lock_guard<std::mutex> g(m_);
    ms = unixBaseMs_ + static_cast<int64_t>(elapsed_);
  }
  int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  time_t t = static_cast<time_t>(seconds);
  struct tm parts {};
  gmtime_r(&t, &parts);
  // The millisecond field is taken against the floored seconds, so it stays in 0..999: -1 ms
  // becomes second -1 with 999 ms.
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,       static_cast<int>(ms - seconds * 1000)};
}

bool VirtualClock::sleepFor(uint32_t ms, std::stop_token stop) {
  uint64_t deadline;
  bool automatic;
  {
    std::lock_guard<std::mutex> g(m_);
    // Recorded before the stop and zero checks, so cancelled and zero-length sleeps also appear in
    // sleeps().
    sleeps_.push_back(ms);
    deadline = elapsed_ + ms;
    automatic = auto_;
  }
  if (stop.stop_requested()) return false;
  if (ms == 0) return true;
  if (automatic) {
    advanceTo(deadline);
    std::this_thread::yield();
    return !stop.stop_requested();
  }
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(m);
  // The predicate is never true, so only expiry or a stop request ends this sleep; m and cv live
  // on this stack, which is why blockUntil waits for firing to clear before it returns.
  blockUntil(lock, cv, deadline, stop, [] { return false; });
  return !stop.stop_requested();
}

bool VirtualClock::waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint32_t ms,
                           std::stop_token stop, const std::function<bool()>& ready) {
  uint64_t deadline;
  bool automatic;
  std::chrono::milliseconds grace;
  {
    std::lock_guard<std::mutex> g(m_);
    waits_.push_back(ms);
    deadline = elapsed_ + ms;
    automatic = auto_;
    grace = grace_;
  }
  // The caller's lock must be held here; an already satisfied wait returns true without moving
  // time, even in auto mode.
  if (ready()) return true;
  if (stop.stop_requested() || ms == 0) return false;
  if (automatic) {
    // Let other threads give the signal they may be about to give, then let the time pass.
    if (cv.wait_for(lock, stop, grace, ready)) return true;
    if (stop.stop_requested()) return false;
    // advanceTo takes the mutex of every due waiter, and that can be this same mutex, so it is
    // released while time moves and taken back before the final check.
    lock.unlock();
    advanceTo(deadline);
    lock.lock();
    return ready();
  }
  blockUntil(lock, cv, deadline, stop, ready);
  return ready();
}

void VirtualClock::blockUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, uint64_t deadline,
                              std::stop_token stop, const std::function<bool()>& ready) {
  Waiter w{deadline, lock.mutex(), &cv};
  {
    std::lock_guard<std::mutex> g(m_);
    // The deadline has already passed: returns at once, with the caller's lock still held and
    // nothing registered.
    if (elapsed_ >= deadline) return;
    waiters_.push_back(&w);
  }
  state_.notify_all();
  cv.wait(lock, stop, [&] { return w.expired || ready(); });
  // Leave the list without holding the waiter's mutex: advance() may be waiting for it.
  lock.unlock();
  {
    std::unique_lock<std::mutex> g(m_);
    // Once the entry is erased, no later advanceTo can pick this waiter; one that is already
    // delivering to it has set firing, and the next wait outlasts it so w, its mutex and its cv
    // are untouched after return.
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &w));
    state_.wait(g, [&] { return !w.firing; });
  }
  state_.notify_all();
  lock.lock();
}

void VirtualClock::advance(uint64_t ms) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> g(m_);
    target = elapsed_ + ms;
  }
  advanceTo(target);
}

void VirtualClock::advanceTo(uint64_t target) {
  std::vector<Waiter*> due;
  {
    std::lock_guard<std::mutex> g(m_);
    // Time never moves back: a target below elapsed_ only wakes waiters that are already due.
    elapsed_ = std::max(elapsed_, target);
    for (Waiter* w : waiters_) {
      // A waiter claimed by another advanceTo is skipped, so exactly one thread delivers each
      // wake-up.
      if (w->deadline <= elapsed_ && !w->firing) {
        w->firing = true;
        due.push_back(w);
      }
    }
  }
  for (Waiter* w : due) {
    // Setting expired under the waiter's mutex means the waiter either sees it in its predicate or
    // is already asleep and receives the notify.
    std::lock_guard<std::mutex> g(*w->mutex);
    w->expired = true;
    w->cv->notify_all();
  }
  if (due.empty()) return;
  {
    std::lock_guard<std::mutex> g(m_);
    for (Waiter* w : due) w->firing = false;
  }
  state_.notify_all();
}

uint64_t VirtualClock::elapsed() const {
  std::lock_guard<std::mutex> g(m_);
  return elapsed_;
}

void VirtualClock::setTickCount(uint32_t tick) {
  std::lock_guard<std::mutex> g(m_);
  // Unsigned subtraction wraps, so tickCount() reads tick straight after: with elapsed_ 5000 and
  // tick 100 the base becomes 4294962396.
  tickBase_ = static_cast<uint32_t>(tick - static_cast<uint32_t>(elapsed_));
}

void VirtualClock::setUnixTimeMs(int64_t unixMs) {
  std::lock_guard<std::mutex> g(m_);
  unixBaseMs_ = unixMs - static_cast<int64_t>(elapsed_);
}

void VirtualClock::setAutoAdvance(bool on) {
  std::lock_guard<std::mutex> g(m_);
  auto_ = on;
}

bool VirtualClock::autoAdvance() const {
  std::lock_guard<std::mutex> g(m_);
  return auto_;
}

void VirtualClock::setAutoWaitGrace(std::chrono::milliseconds realTime) {
  std::lock_guard<std::mutex> g(m_);
  grace_ = realTime;
}

std::vector<uint32_t> VirtualClock::sleeps() const {
  std::lock_guard<std::mutex> g(m_);
  return sleeps_;
}

std::vector<uint32_t> VirtualClock::waits() const {
  std::lock_guard<std::mutex> g(m_);
  return waits_;
}

void VirtualClock::clearRecords() {
  std::lock_guard<std::mutex> g(m_);
  sleeps_.clear();
  waits_.clear();
}

std::size_t VirtualClock::blockedCount() const {
  std::lock_guard<std::mutex> g(m_);
  return waiters_.size();
}

bool VirtualClock::waitForBlocked(std::size_t n, std::chrono::milliseconds realTimeout) const {
  std::unique_lock<std::mutex> g(m_);
  // Returns false when fewer than n threads are blocked once realTimeout of real time has passed;
  // an n of 0 returns true at once.
  return state_.wait_for(g, realTimeout, [&] { return waiters_.size() >= n; });
}

}  // namespace platform
