// The guard holder and the worker thread that Cancel and the end of a run share.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

#include "platform/time/virtual_clock.h"
#include "updatecontrol/engine/run_guard.h"
#include "updatecontrol/engine/update_worker.h"

namespace kwoupgrade::test {

namespace {

// The worker's end and Cancel release together: exactly one of them closes the guard.
TEST(RunGuard, ReleasedExactlyOnceWhenBothSidesRace) {
  const std::string name = "kwo-engine-guard-race-" + std::to_string(::getpid());
  for (int round = 0; round < 200; ++round) {
    RunGuard guard(platform::sync::NamedMutex::create(name, true));
    ASSERT_TRUE(guard.IsHeld());
    std::atomic<int> closed{0};
    std::atomic<bool> go{false};
    auto release = [&] {
      while (!go) std::this_thread::yield();
      if (guard.Release()) ++closed;
    };
    std::thread worker(release), cancel(release);
    go = true;
    worker.join();
    cancel.join();
    ASSERT_EQ(closed, 1) << "round " << round;
    EXPECT_FALSE(guard.IsHeld());
    EXPECT_FALSE(platform::sync::NamedMutex::create(name).alreadyExisted());
  }
}

TEST(UpdateWorker, WaitFollowsTheProcessClockAndStopEndsTheBody) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  {
    UpdateWorker never;
    EXPECT_TRUE(never.WaitForEnd(1000));  // never started counts as ended

    auto worker = std::make_shared<UpdateWorker>();
    std::stop_token token = worker->StopToken();
    std::atomic<bool> sawStop{false};
    ASSERT_TRUE(worker->Start([token, &sawStop] {
      // Blocks in real time until stopped, as a run blocked outside the clock would.
      while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sawStop = true;
    }));
    EXPECT_FALSE(worker->Start([] {}));
    EXPECT_FALSE(worker->WaitForEnd(1000));
    EXPECT_EQ(clock.elapsed(), 1000u);  // the second passed on the virtual clock
    EXPECT_FALSE(worker->Ended());
    worker->RequestStop();
    worker->Join();
    EXPECT_TRUE(sawStop);
    EXPECT_TRUE(worker->Ended());
    EXPECT_TRUE(worker->WaitForEnd(1000));
  }
  platform::setClock(nullptr);
}

// A worker dropped while running is told to stop and left to finish on its own; what it holds
// stays alive until then.
TEST(UpdateWorker, DroppedWhileRunningStopsAndDetaches) {
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> finished{false};
  {
    UpdateWorker worker;
    std::stop_token token = worker.StopToken();
    worker.Start([token, held, &finished] {
      while (!token.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(*held, 7);
      finished = true;
    });
    held.reset();
  }
  for (int i = 0; i < 5000 && !(finished && watch.expired()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(watch.expired());
}

}  // namespace

}  // namespace kwoupgrade::test
