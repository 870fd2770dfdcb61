// The hand-off from worker threads to the control's window thread: events reach the sink on
// the window thread, in order, one at a time, and the worker goes on only after the handler
// returned; kinds other than 1, 2 and 4 raise nothing; a stop request or a window nobody
// serves never leaves the worker waiting; a control that is gone is not called.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "control_fixture.h"
#include "platform/time/virtual_clock.h"
#include "updatecontrol/host/control_site.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/ui/tray_icon.h"

namespace kwoupgrade::test {

using namespace std::chrono_literals;

namespace {

class HandOffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ForceHeadlessForTesting(true);
    tray::ResetSharedForTesting();
  }
  void TearDown() override {
    platform::setClock(nullptr);
    ForceHeadlessForTesting(false);
  }

  // Runs `work` on a worker thread while the test's thread serves the window's context.
  void onWorkerWhilePumping(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      work();
      done = true;
    });
    bool finished = pumpUntil(env.context(), [&] { return done.load(); });
    worker.join();
    ASSERT_TRUE(finished);
  }

  HostEnv env;
  ControlWithSink c = makeControl();
  std::shared_ptr<ControlSite> site = c.control->State()->site;
};

TEST_F(HandOffTest, WorkerEventsReachTheSinkOnTheWindowThreadInOrder) {
  const auto window = std::this_thread::get_id();
  std::vector<std::size_t> seenAfterEachCall;
  c.sink->onEvent = [](const RaisedEvent&) { std::this_thread::sleep_for(2ms); };
  onWorkerWhilePumping([&] {
    auto after = [&] { seenAfterEachCall.push_back(c.sink->count()); };
    site->RaiseWorkerEvent(kEventSendStatus, "正在下载", "", 0);
    after();
    site->RaiseWorkerEvent(kEventUpdateSelf, "/c/MyTemp/p/IbxUpgrade.exe", "/c/IbxUpgrade.exe", 0);
    after();
    site->RaiseDownloadProgress(100, "player.dll");
    after();
    site->RaiseWorkerEvent(3, "ignored", "", 7);
    after();
    site->RaiseWorkerEvent(42, "ignored", "", 7);
    after();
    site->RaiseWorkerEvent(kEventUpdateResult, "", "", 2);
    after();
  });
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"SendStatus:正在下载",
                                                       "UpdateSelf:/c/MyTemp/p/IbxUpgrade.exe|/c/IbxUpgrade.exe",
                                                       "DownloadProgress:100:player.dll", "UpdateResult:2"}));
  // The worker went on only after the handler of its event had returned; kinds 3 and 42
  // released it without an event.
  EXPECT_EQ(seenAfterEachCall, (std::vector<std::size_t>{1, 2, 3, 3, 3, 4}));
  for (const auto& e : c.sink->events()) EXPECT_EQ(e.thread, window);
  EXPECT_EQ(c.sink->overlaps(), 0);
}

TEST_F(HandOffTest, TwoWorkersAtOnceStillGetOneHandlerAtATime) {
  onWorkerWhilePumping([&] {
    auto raise = [&](const char* who) {
      for (int i = 0; i < 50; ++i) site->RaiseWorkerEvent(kEventSendStatus, who, "", 0);
    };
    std::thread a(raise, "a"), b(raise, "b");
    a.join();
    b.join();
  });
  EXPECT_EQ(c.sink->count(), 100u);
  EXPECT_EQ(c.sink->overlaps(), 0);
}

TEST_F(HandOffTest, OnTheWindowThreadTheEventIsRaisedAtOnce) {
  site->RaiseWorkerEvent(kEventSendStatus, "direct", "", 0);
  site->RaiseDownloadProgress(-1, "a.cab");
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"SendStatus:direct", "DownloadProgress:-1:a.cab"}));
}

TEST_F(HandOffTest, AStopRequestReleasesAWaitingWorkerAndWithdrawsTheEvent) {
  std::stop_source stop;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    ScopedRunStop scoped(stop.get_token());
    site->RaiseWorkerEvent(kEventUpdateResult, "", "", 1);
    returned = true;
  });
  std::this_thread::sleep_for(50ms);  // nobody serves the context: the worker waits
  EXPECT_FALSE(returned.load());
  stop.request_stop();
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 2s));
  worker.join();
  pumpFor(env.context(), 50ms);
  EXPECT_EQ(c.sink->count(), 0u);
}

TEST_F(HandOffTest, AWindowNobodyServesDoesNotKeepTheWorkerForever) {
  // A control made where no context was pushed has the global default context as its window;
  // here nobody ever iterates it.
  g_main_context_pop_thread_default(env.context());
  ControlWithSink lonely = makeControl();
  g_main_context_push_thread_default(env.context());
  std::shared_ptr<ControlSite> lonelySite = lonely.control->State()->site;

  platform::VirtualClock clock;
  platform::setClock(&clock);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    lonelySite->RaiseWorkerEvent(kEventSendStatus, "lost", "", 0);
    returned = true;
  });
  EXPECT_TRUE(waitUntil([&] { return returned.load(); }, 5s));
  worker.join();
  EXPECT_GE(clock.elapsed(), kUnservedLimitMs);
  EXPECT_EQ(lonely.control->Window().unservedCount(), 1u);
  EXPECT_NE(env.traceText().find("nobody runs the control's main context"), std::string::npos);
  // The withdrawn event never comes later.
  pumpFor(g_main_context_default(), 50ms);
  EXPECT_EQ(lonely.sink->count(), 0u);
}

TEST_F(HandOffTest, AWindowThreadThatHoldsItsContextKeepsTheWorkerWaiting) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  // The window thread holds its context (it pushed it, and it is busy inside its loop) for
  // much longer than the limit of an unserved window; the worker waits for it all the same.
  ASSERT_TRUE(g_main_context_acquire(env.context()));
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    site->RaiseWorkerEvent(kEventSendStatus, "late", "", 0);
    returned = true;
  });
  ASSERT_TRUE(waitUntil([&] { return clock.elapsed() > 3 * kUnservedLimitMs; }, 10s));
  EXPECT_FALSE(returned.load());
  while (!returned.load()) g_main_context_iteration(env.context(), FALSE);
  g_main_context_release(env.context());
  worker.join();
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"SendStatus:late"}));
  EXPECT_EQ(c.control->Window().unservedCount(), 0u);
}

TEST_F(HandOffTest, AControlThatIsGoneIsNotCalled) {
  c.control.reset();  // the last reference: the control is destroyed
  std::atomic<bool> done{false};
  ControlSite::Answer answer = ControlSite::Answer::Yes;
  std::thread worker([&] {
    site->RaiseWorkerEvent(kEventSendStatus, "x", "", 0);
    site->RaiseDownloadProgress(5, "x");
    site->UpdateTrayIcon(0, "");
    answer = site->ShowMessageBox("q", "c", ControlSite::Buttons::YesNo);
    done = true;
  });
  EXPECT_TRUE(waitUntil([&] { return done.load(); }, 2s));
  worker.join();
  EXPECT_EQ(answer, ControlSite::Answer::No);
  EXPECT_EQ(c.sink->count(), 0u);
}

TEST_F(HandOffTest, WindowRequestsOfTheRunReachTheWindowThread) {
  ControlSite::Answer question = ControlSite::Answer::Yes;
  ControlSite::Answer note = ControlSite::Answer::No;
  bool notifierShown = true;
  onWorkerWhilePumping([&] {
    site->UpdateTrayIcon(tray::kShow, "");
    question = site->ShowMessageBox("发现新版本，需要重启客户端完成升级，是否重启？", "Veltra 网络电视",
                                    ControlSite::Buttons::YesNo);
    note = site->ShowMessageBox("text", "caption", ControlSite::Buttons::Ok);
    notifierShown = site->ShowNotifier("发现新版本，点击升级.", 500, 10000, 500);
  });
  EXPECT_TRUE(c.control->Tray().Present());
  // Without a display the question is answered No and the note OK, each with a trace line.
  EXPECT_EQ(question, ControlSite::Answer::No);
  EXPECT_EQ(note, ControlSite::Answer::Ok);
  EXPECT_NE(env.traceText().find("MessageBox 'Veltra 网络电视'"), std::string::npos);
  EXPECT_FALSE(notifierShown);  // no window to show it in: the run goes on as if answered

  c.control->Cancel();  // removes the icon
  EXPECT_FALSE(c.control->Tray().Present());
}

TEST_F(HandOffTest, TheProgressTimerTicksOnTheWindowThreadUntilStopped) {
  auto& controlSite = static_cast<ControlSiteImpl&>(*site);
  std::thread([&] { site->StartProgressTimer(); }).join();
  EXPECT_TRUE(controlSite.ProgressTimerRunning());
  // Mode 1: every tick moves the tray icon's animation (a modify, which fails while the icon
  // is not shown).
  ASSERT_TRUE(pumpUntil(env.context(), [&] { return c.control->Tray().calls().failed >= 2; }, 3s));
  std::thread([&] { site->StopProgressTimer(); }).join();
  EXPECT_FALSE(controlSite.ProgressTimerRunning());
  int ticks = c.control->Tray().calls().failed;
  pumpFor(env.context(), 450ms);
  EXPECT_EQ(c.control->Tray().calls().failed, ticks);
}

}  // namespace

}  // namespace kwoupgrade::test
