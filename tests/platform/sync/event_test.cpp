/*
 * Tests AutoResetEvent against a platform::VirtualClock installed for each test, and once against
 * the real clock. When nothing is configured the virtual clock runs in auto mode: a timed wait
 * that is not signalled ends at once, and the clock records the time passed in elapsed() and each
 * wait in waits(). In manual mode (setAutoAdvance(false)) a waiter stays blocked until the test
 * moves time with advance(). Before moving time the test calls waitForBlocked, so the waiter is
 * known to be inside its wait. The cases cover set and reset, timeouts, stop tokens and several
 * waiters.
 */
#include "platform/sync/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/time/virtual_clock.h"

namespace {

using platform::sync::AutoResetEvent;
using platform::sync::WaitResult;

// Installs a virtual clock for one test.
class VirtualTime : public ::testing::Test {
 protected:
  // The clock is a member of the fixture, so TearDown must uninstall it before the fixture and the
  // clock are destroyed.
  void SetUp() override { platform::setClock(&clock_); }
  void TearDown() override { platform::setClock(nullptr); }
  platform::VirtualClock clock_;
};

TEST_F(VirtualTime, ASetEventLetsOneWaitThroughAndResets) {
  AutoResetEvent e(true);
  // A zero timeout only tests the state. Because the event was constructed set, the first wait
  // passes and clears it, and the second wait times out.
  EXPECT_EQ(e.wait(0), WaitResult::Signalled);
  EXPECT_FALSE(e.isSet());
  EXPECT_EQ(e.wait(0), WaitResult::Timeout);
  e.set();
  // A reset between set and wait clears the signal, so no wait sees it.
  e.reset();
  EXPECT_EQ(e.wait(0), WaitResult::Timeout);
  // Zero-timeout waits never advance virtual time.
  EXPECT_EQ(clock_.elapsed(), 0u);
}

TEST_F(VirtualTime, AutoModeTimeoutPassesInVirtualTime) {
  AutoResetEvent e;
  EXPECT_EQ(e.wait(300000), WaitResult::Timeout);
  EXPECT_EQ(clock_.elapsed(), 300000u);
  // The one unsignalled wait is recorded with its full timeout, and all of it counts as elapsed.
  EXPECT_EQ(clock_.waits(), std::vector<uint32_t>{300000});
}

TEST_F(VirtualTime, AutoModeSignalWithinTheGraceIsSeen) {
  // With this grace set, the test expects the setter thread's signal to be seen and virtual time
  // to stay at 0, even though auto mode would otherwise end the 5000 ms wait at once.
  clock_.setAutoWaitGrace(std::chrono::seconds(30));
  AutoResetEvent e;
  std::jthread setter([&] { e.set(); });
  EXPECT_EQ(e.wait(5000), WaitResult::Signalled);
  EXPECT_EQ(clock_.elapsed(), 0u);
}

TEST_F(VirtualTime, ManualModeWaitEndsBySignalBeforeTheDeadline) {
  clock_.setAutoAdvance(false);
  AutoResetEvent e;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(e.wait(10000)); });
  // Without this, advance could run before the waiter has read its deadline.
  ASSERT_TRUE(clock_.waitForBlocked(1));
  // This is 1 ms short of the 10000 ms deadline, so the waiter must still be blocked and result
  // still -1.
  clock_.advance(9999);
  EXPECT_EQ(result.load(), -1);
  e.set();
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Signalled));
  EXPECT_FALSE(e.isSet());
}

TEST_F(VirtualTime, ManualModeWaitTimesOutWhenAdvancedToTheDeadline) {
  clock_.setAutoAdvance(false);
  AutoResetEvent e;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = static_cast<int>(e.wait(10000)); });
  ASSERT_TRUE(clock_.waitForBlocked(1));
  // Advancing exactly to the deadline ends the wait as a timeout.
  clock_.advance(10000);
  waiter.join();
  EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Timeout));
  // A set after the timeout stays for the next wait.
  e.set();
  // The set came after the timed-out wait ended, so the event stays set for the next wait.
  EXPECT_EQ(e.wait(0), WaitResult::Signalled);
}

TEST_F(VirtualTime, StopRequestEndsTimedAndEndlessWaits) {
  clock_.setAutoAdvance(false);
  AutoResetEvent e;
  // The same event is used for a 60000 ms wait and an endless one. In both cases the stop request,
  // not the clock, must end the wait.
  for (uint32_t timeout : {60000u, AutoResetEvent::kInfinite}) {
    std::atomic<int> result{-1};
    std::jthread waiter([&](std::stop_token st) { result = static_cast<int>(e.wait(timeout, st)); });
    // The kInfinite wait is not awaited here, so the stop may arrive before that wait begins.
    // Stopped is expected either way.
    if (timeout != AutoResetEvent::kInfinite) {
      ASSERT_TRUE(clock_.waitForBlocked(1));
    }
    waiter.request_stop();
    waiter.join();
    EXPECT_EQ(result.load(), static_cast<int>(WaitResult::Stopped)) << timeout;
  }
  // Neither stopped wait moved virtual time.
  EXPECT_EQ(clock_.elapsed(), 0u);
}

TEST_F(VirtualTime, EachSetReleasesExactlyOneOfSeveralWaiters) {
  AutoResetEvent e;
  std::atomic<int> through{0};
  std::thread a([&] { if (e.wait(AutoResetEvent::kInfinite) == WaitResult::Signalled) ++through; });
  std::thread b([&] { if (e.wait(AutoResetEvent::kInfinite) == WaitResult::Signalled) ++through; });
  e.set();
  // Polls for up to about 2 s until one waiter is through. The extra 20 ms sleep gives a wrongly
  // released second waiter time to show up as 2.
  for (int i = 0; i < 1000 && through < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(through.load(), 1);
  // The second set releases the waiter that is still blocked, so both joins return.
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(through.load(), 2);
}

TEST(SystemTimeEvent, TimesOutOnTheRealClockAndWakesOnSet) {
  AutoResetEvent e;
  // This wait runs on the real clock, so a 20 ms timeout really elapses.
  EXPECT_EQ(e.wait(20), WaitResult::Timeout);
  std::jthread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.set();
  });
  // The setter signals after about 10 ms, far inside the 600000 ms limit, so the wait must end by
  // the signal.
  EXPECT_EQ(e.wait(600000), WaitResult::Signalled);
}

}  // namespace
