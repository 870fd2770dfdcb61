/*
 * Tests a virtual clock in its two modes. With auto-advance on, which the first tests use without
 * setting it, a sleep moves time forward at once and is recorded. With auto-advance off, sleeper
 * threads block until another thread advances past their deadlines, and a stop token ends a sleep
 * without moving time. The last test routes the process-wide shorthands through setClock and
 * checks that passing null brings back a clock that is not a VirtualClock.
 */
#include "platform/time/virtual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using platform::VirtualClock;

TEST(VirtualClockAuto, SleepsMoveTimeAtOnceAndAreRecorded) {
  VirtualClock c(1000);
  // Each 10000 ms sleep adds to the tick count that starts at 1000, so 1000 + 5 × 10000 = 51000,
  // while elapsed counts only the 50000 ms slept.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(c.sleepFor(10000));
  EXPECT_EQ(c.sleeps(), std::vector<uint32_t>(5, 10000));
  EXPECT_EQ(c.tickCount(), 51000u);
  EXPECT_EQ(c.elapsed(), 50000u);
  // unixTime is in whole seconds, so the 50000 ms slept add 50 to the default start's seconds.
  EXPECT_EQ(c.unixTime(), VirtualClock::kDefaultUnixMs / 1000 + 50);
  c.clearRecords();
  EXPECT_TRUE(c.sleeps().empty());
}

TEST(VirtualClockAuto, TickCountWrapsAt32Bits) {
  VirtualClock c;
  c.setTickCount(0xFFFFFF00u);
  // 0xFFFFFF00 + 0x200 = 0x100000100; keeping only the low 32 bits leaves 0x100.
  c.sleepFor(0x200);
  EXPECT_EQ(c.tickCount(), 0x100u);
}

TEST(VirtualClockAuto, LocalTimeIsTheVirtualWallTimeInUtc) {
  VirtualClock c;
  auto t = c.localTime();
  EXPECT_EQ(t.year, 2010);
  EXPECT_EQ(t.month, 1);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  c.advance(86400000ull + 3600000 + 60000 + 1000 + 7);  // a day, an hour, a minute, 1.007 s
  t = c.localTime();
  EXPECT_EQ(t.day, 2);
  EXPECT_EQ(t.hour, 1);
  EXPECT_EQ(t.minute, 1);
  EXPECT_EQ(t.second, 1);
  EXPECT_EQ(t.millisecond, 7);
  c.setUnixTimeMs(951782400000);  // 2000-02-29 00:00:00 UTC
  t = c.localTime();
  EXPECT_EQ(t.year, 2000);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 29);
}

TEST(VirtualClockAuto, StopRequestedBeforeASleepKeepsTimeStill) {
  VirtualClock c;
  std::stop_source stop;
  stop.request_stop();
  // A stop that is already requested makes sleepFor return false before any time passes.
  EXPECT_FALSE(c.sleepFor(5000, stop.get_token()));
  EXPECT_EQ(c.elapsed(), 0u);
}

TEST(VirtualClockManual, SleeperWakesOnlyWhenAdvancedPastItsDeadline) {
  VirtualClock c;
  c.setAutoAdvance(false);
  std::atomic<int> result{-1};
  std::thread sleeper([&] { result = c.sleepFor(5000) ? 1 : 0; });
  // Waiting until the sleeper is blocked keeps the advances below from running before the sleep
  // has registered its deadline.
  ASSERT_TRUE(c.waitForBlocked(1));
  // 4999 ms is one short of the 5000 ms deadline, so the sleeper must still be blocked.
  c.advance(4999);
  EXPECT_EQ(c.blockedCount(), 1u);
  EXPECT_EQ(result.load(), -1);
  c.advance(1);
  sleeper.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(c.blockedCount(), 0u);
  EXPECT_EQ(c.elapsed(), 5000u);
}

TEST(VirtualClockManual, OneAdvanceWakesEveryoneDueAndOnlyThem) {
  VirtualClock c;
  c.setAutoAdvance(false);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (uint32_t ms : {100u, 200u, 10000u}) threads.emplace_back([&, ms] {
    c.sleepFor(ms);
    ++woken;
  });
  ASSERT_TRUE(c.waitForBlocked(3));
  // 250 ms passes the 100 and 200 ms deadlines but not the 10000 ms one.
  c.advance(250);
  // The two due sleepers leave; the third stays blocked.
  for (int i = 0; i < 1000 && woken < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(woken.load(), 2);
  EXPECT_EQ(c.blockedCount(), 1u);
  c.advance(10000);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(VirtualClockManual, StopRequestEndsABlockedSleepWithoutMovingTime) {
  VirtualClock c;
  c.setAutoAdvance(false);
  std::atomic<int> result{-1};
  // std::jthread hands its own stop token to the lambda, so request_stop below reaches the blocked
  // sleep.
  std::jthread sleeper([&](std::stop_token st) { result = c.sleepFor(300000, st) ? 1 : 0; });
  ASSERT_TRUE(c.waitForBlocked(1));
  sleeper.request_stop();
  sleeper.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(c.elapsed(), 0u);
  EXPECT_EQ(c.blockedCount(), 0u);
}

TEST(ProcessClock, SetClockRedirectsTheShorthandsAndNullRestoresTheSystemClock) {
  VirtualClock c(42);
  platform::setClock(&c);
  EXPECT_EQ(platform::tickCount(), 42u);
  EXPECT_TRUE(platform::sleepFor(8));
  EXPECT_EQ(platform::tickCount(), 50u);
  platform::setClock(nullptr);
  // Once the override is cleared, clock() returns the same object on every call.
  EXPECT_EQ(&platform::clock(), &platform::clock());
  EXPECT_EQ(dynamic_cast<VirtualClock*>(&platform::clock()), nullptr);
}

}  // namespace
