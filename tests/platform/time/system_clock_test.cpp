/*
 * Checks SystemClock against the C library. The tick count must match CLOCK_MONOTONIC in
 * milliseconds, cut to 32 bits. unixTime and localTime must agree with time and localtime_r.
 * sleepFor must return false when a stop cuts it short and true after a full sleep.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/time/clock.h"

namespace {

TEST(SystemClock, TickCountIsMonotonicMillisecondsCutTo32Bits) {
  platform::SystemClock c;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000);
  uint32_t tick = c.tickCount();
  // Unsigned subtraction copes with the 32-bit wrap. For example, if expected is 4294967290 and
  // tick is 5, the difference is 11.
  EXPECT_LT(static_cast<uint32_t>(tick - expected), 1000u);
}

TEST(SystemClock, WallAndLocalTimeAgreeWithTheCLibrary) {
  platform::SystemClock c;
  time_t before = time(nullptr);
  int64_t unix = c.unixTime();
  auto local = c.localTime();
  time_t after = time(nullptr);
  // unixTime is taken between the two time() calls, so it must fall between them.
  EXPECT_GE(unix, before);
  EXPECT_LE(unix, after);
  struct tm t {};
  localtime_r(&after, &t);
  EXPECT_EQ(local.year, t.tm_year + 1900);
  EXPECT_EQ(local.month, t.tm_mon + 1);
  EXPECT_GE(local.millisecond, 0);
  EXPECT_LE(local.millisecond, 999);
}

TEST(SystemClock, StopRequestCutsALongSleepShort) {
  platform::SystemClock c;
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  // Stopped after about 20 ms, the 600000 ms sleep returns false well before 60 s have passed.
  EXPECT_FALSE(c.sleepFor(600000, stop.get_token()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(SystemClock, ShortSleepRunsToItsEnd) {
  platform::SystemClock c;
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.sleepFor(15));
  // An uninterrupted sleep returns true and lasts at least the requested 15 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(15));
}

}  // namespace
