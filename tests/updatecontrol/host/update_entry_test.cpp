// Update and Cancel on a real control: the session-wide guard (also against another process),
// what Update stores and derives, a refused URL keeping the guard until Cancel, and Cancel with
// a worker stuck in a receive or waiting in the hand-off. The run itself is replaced by a body
// that blocks where each test needs it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "control_fixture.h"
#include "platform/sync/named_mutex.h"
#include "platform/time/virtual_clock.h"
#include "support/scripted_http_server.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/engine/update_worker.h"
#include "updatecontrol/engine/worker_events.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/ui/tray_icon.h"
#include "updatecontrol/host/control_site.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/host/update_entry.h"
#include "updatecontrol/transfer/http_downloader.h"

namespace kwoupgrade::test {

using namespace std::chrono_literals;

namespace {

// Whether another process finds the run guard taken (a child made and reaped here).
bool guardTakenInAnotherProcess() {
  pid_t pid = fork();
  if (pid == 0) {
    platform::sync::NamedMutex m = platform::sync::NamedMutex::create(kRunGuardName, true);
    _exit(!m.isOpen() ? 2 : m.alreadyExisted() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// A run body that holds until released.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(m_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> hold(m_);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(hold, [this] { return open_; });
  }
  bool waitEntered() {
    std::unique_lock<std::mutex> hold(m_);
    return cv_.wait_for(hold, 10s, [this] { return entered_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false, entered_ = false;
};

class UpdateEntryTest : public ::testing::Test {
 protected:
  void SetUp() override { ForceHeadlessForTesting(true); }
  void TearDown() override {
    SetRunBodyForTesting(nullptr);
    ForceHeadlessForTesting(false);
    platform::setClock(nullptr);
  }
  bool update(const std::string& local, const std::string& url, int16_t mode = 1) {
    return c.control->Update(local, url, "http://localhost/detail.html", mode);
  }
  void waitForWorkerEnd() {
    std::shared_ptr<UpdateWorker> worker = c.control->Run().updateThread;
    ASSERT_TRUE(worker);
    ASSERT_TRUE(waitUntil([&] { return worker->Ended(); }));
    worker->Join();  // no finished thread is left unjoined when a test forks
  }

  HostEnv env;
  ControlWithSink c = makeControl();
};

TEST_F(UpdateEntryTest, AnAcceptedUpdateStoresDerivesStartsAndReleasesTheGuardAtTheEnd) {
  Gate gate;
  std::atomic<bool> stopTokenSet{false};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    stopTokenSet = s.stop.stop_possible();
    gate.pass();
  });
  ASSERT_TRUE(update("", "http://localhost/dl/player_update.ini", 2));
  const UpdateControlState& s = *c.control->State();
  const std::string folder = GetControlFolder();
  EXPECT_EQ(s.localIniPath, folder + "player_update.ini");
  EXPECT_EQ(s.remoteIniUrl, "http://localhost/dl/player_update.ini");
  EXPECT_EQ(s.detailUrl, "http://localhost/detail.html");
  EXPECT_EQ(s.mode, 2);
  EXPECT_EQ(s.iniFolder, folder);
  EXPECT_EQ(s.controlFolder, folder);
  ASSERT_TRUE(gate.waitEntered());
  EXPECT_TRUE(stopTokenSet.load());
  EXPECT_TRUE(c.control->Run().guardMutex->IsHeld());
  EXPECT_TRUE(guardTakenInAnotherProcess());

  // A second Update while the run works changes nothing.
  c.control->SetParentFullPathName("/opt/KwoPlayer");
  EXPECT_FALSE(update("/else/other.ini", "http://localhost/other.ini", 0));
  EXPECT_EQ(s.localIniPath, folder + "player_update.ini");
  EXPECT_EQ(s.remoteIniUrl, "http://localhost/dl/player_update.ini");
  EXPECT_EQ(s.mode, 2);

  gate.open();
  waitForWorkerEnd();
  EXPECT_FALSE(c.control->Run().guardMutex->IsHeld());
  EXPECT_FALSE(guardTakenInAnotherProcess());

  // The next run may start; a given local descriptor is kept and names the descriptor folder.
  SetRunBodyForTesting([](UpdateControlState&) {});
  ASSERT_TRUE(update("/data/product/player_update.ini", "http://localhost/dl/player_update.ini", 0));
  EXPECT_EQ(c.control->State()->localIniPath, "/data/product/player_update.ini");
  EXPECT_EQ(c.control->State()->iniFolder, "/data/product/");
  EXPECT_EQ(c.control->State()->parentFullPathName, "/opt/KwoPlayer");
  waitForWorkerEnd();
}

TEST_F(UpdateEntryTest, AGuardHeldByAnotherProcessRefusesTheRunAndChangesNothing) {
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    close(go[1]);
    platform::sync::NamedMutex m = platform::sync::NamedMutex::create(kRunGuardName, true);
    char ok = m.isOpen() && !m.alreadyExisted() ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char c;
    (void)!read(go[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');

  SetRunBodyForTesting([](UpdateControlState&) {});
  EXPECT_FALSE(update("/p/a.ini", "http://localhost/a.ini", 0));
  const UpdateControlState& s = *c.control->State();
  EXPECT_EQ(s.localIniPath, "");
  EXPECT_EQ(s.remoteIniUrl, "");
  EXPECT_EQ(s.detailUrl, "");
  EXPECT_EQ(s.mode, 1);
  EXPECT_EQ(c.control->Run().guardMutex, nullptr);
  EXPECT_EQ(c.control->Run().updateThread, nullptr);

  close(go[1]);  // the other process ends, and with it its guard
  waitpid(pid, nullptr, 0);
  close(ready[0]);
  EXPECT_TRUE(update("/p/a.ini", "http://localhost/a.ini", 0));
  waitForWorkerEnd();
}

TEST_F(UpdateEntryTest, ARefusedUrlKeepsItsArgumentsAndTheGuardUntilCancel) {
  SetRunBodyForTesting([](UpdateControlState&) {});
  EXPECT_FALSE(update("/p/a.ini", "http://notlocalhost/a.ini", 0));
  const UpdateControlState& s = *c.control->State();
  EXPECT_EQ(s.localIniPath, "/p/a.ini");
  EXPECT_EQ(s.remoteIniUrl, "http://notlocalhost/a.ini");
  EXPECT_EQ(s.detailUrl, "http://localhost/detail.html");
  EXPECT_EQ(s.mode, 1);  // not stored on this path
  EXPECT_EQ(c.control->Run().updateThread, nullptr);
  EXPECT_NE(env.traceText().find("url 'http://notlocalhost/a.ini' not allow."), std::string::npos);

  EXPECT_FALSE(update("/p/a.ini", "http://localhost/a.ini", 0));
  EXPECT_TRUE(guardTakenInAnotherProcess());
  c.control->Cancel();
  EXPECT_FALSE(guardTakenInAnotherProcess());
  EXPECT_TRUE(update("/p/a.ini", "http://localhost/a.ini", 0));
  waitForWorkerEnd();
  EXPECT_EQ(c.sink->count(), 0u);  // Update raises no event
}

TEST_F(UpdateEntryTest, CancelWithoutARunReturnsAtOnce) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  c.control->Cancel();
  EXPECT_EQ(clock.elapsed(), 0u);
  EXPECT_EQ(c.sink->count(), 0u);
}

TEST_F(UpdateEntryTest, CancelStopsAWorkerStuckInAReceive) {
  testsupport::ScriptedHttpServer server;
  auto stall = testsupport::ServerScript()
                   .send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\npartial")
                   .waitFor("never");
  server.expect(stall);
  server.setFallback(stall);
  platform::VirtualClock clock;
  platform::setClock(&clock);
  const std::string target = env.dir().file("descriptor.tmp");
  std::atomic<bool> downloaded{true};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    downloaded = s.downloader->Download(server.url("/player_update.ini"), target, false, s.stop);
    RaiseStatus(s, "after the download");
    RaiseResult(s, 0);
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  ASSERT_TRUE(server.waitUntilAt("never"));

  // Cancel's waits are bounded (one second of the clock each for the worker and the log
  // thread); under the virtual clock they pass at once.
  auto start = std::chrono::steady_clock::now();
  c.control->Cancel();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::vector<uint32_t> waits = clock.waits();
  EXPECT_NE(std::find(waits.begin(), waits.end(), 1000u), waits.end());
  EXPECT_NE(env.traceText().find("强制结束下载线程."), std::string::npos);
  EXPECT_EQ(c.control->Run().updateThread, nullptr);
  EXPECT_FALSE(guardTakenInAnotherProcess());

  server.stop();
  pumpFor(env.context(), 100ms);
  EXPECT_FALSE(downloaded.load());
  EXPECT_EQ(c.sink->count(), 0u);  // the stopped worker raised nothing
}

TEST_F(UpdateEntryTest, CancelReleasesAWorkerWaitingInTheHandOff) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  std::shared_ptr<UpdateControlState> runState;
  std::atomic<bool> bodyReturned{false};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    RaiseStatus(s, "waiting for the page");
    RaiseResult(s, 1);
    bodyReturned = true;
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  runState = c.control->RunState();
  ASSERT_TRUE(runState);
  // Nobody iterates the window's context: the worker waits in its first hand-off.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(bodyReturned.load());

  c.control->Cancel();
  EXPECT_TRUE(runState->stop.stop_requested());
  EXPECT_TRUE(waitUntil([&] { return bodyReturned.load(); }, 2s));
  pumpFor(env.context(), 100ms);
  EXPECT_EQ(c.sink->count(), 0u);

  // The stopped worker keeps its state; the next run gets a new one with what a run reads.
  c.control->SetParentFullPathName("/opt/KwoPlayer");
  SetRunBodyForTesting([](UpdateControlState& s) { RaiseResult(s, 3); });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  ASSERT_TRUE(pumpUntil(env.context(), [&] { return c.sink->count() == 1; }));
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"UpdateResult:3"}));
  EXPECT_EQ(c.control->State()->parentFullPathName, "/opt/KwoPlayer");
  EXPECT_NE(c.control->RunState(), runState);
  EXPECT_EQ(c.control->RunState()->parentFullPathName, "/opt/KwoPlayer");
  waitForWorkerEnd();
}

// A worker inside a step that does not look at the stop request (a name look-up, a cabinet
// extraction) outlasts Cancel's second and is abandoned. An Update right after must give the
// new run a state of its own: the abandoned worker still sees its stop request, fills nothing
// of the new run, shares no downloader with it, raises nothing and cannot stop its timer.
TEST_F(UpdateEntryTest, AnUpdateAfterACancelThatGaveUpSharesNothingWithTheAbandonedWorker) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  Gate stuck;
  std::atomic<UpdateControlState*> abandonedState{nullptr};
  std::atomic<bool> abandonedSawStop{false}, abandonedReturned{false};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    abandonedState = &s;
    stuck.pass();
    abandonedSawStop = RunStopped(s);
    // What the run would go on to do if nobody told it to stop.
    s.installList["/staging/~abandoned.tmp"] = "/product/abandoned.dat";
    if (!RunStopped(s)) s.site->StopProgressTimer();
    RaiseResult(s, 1);
    abandonedReturned = true;
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  ASSERT_TRUE(stuck.waitEntered());
  std::shared_ptr<HttpDownloader> abandonedDownloader = c.control->RunState()->downloader;
  c.control->Cancel();
  ASSERT_EQ(c.control->Run().updateThread, nullptr);  // Cancel gave up on it

  Gate second;
  std::atomic<UpdateControlState*> secondState{nullptr};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    secondState = &s;
    s.site->StartProgressTimer();
    second.pass();
    RaiseResult(s, 3);
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  ASSERT_TRUE(second.waitEntered());

  stuck.open();
  ASSERT_TRUE(pumpUntil(env.context(), [&] { return abandonedReturned.load(); }));
  EXPECT_TRUE(abandonedSawStop.load());
  EXPECT_NE(abandonedState.load(), secondState.load());
  EXPECT_TRUE(c.control->RunState()->installList.empty());
  EXPECT_NE(c.control->RunState()->downloader, abandonedDownloader);
  EXPECT_TRUE(c.control->Site().ProgressTimerRunning());

  second.open();
  ASSERT_TRUE(pumpUntil(env.context(), [&] { return c.sink->count() >= 1; }));
  waitForWorkerEnd();
  pumpFor(env.context(), 50ms);
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"UpdateResult:3"}));
}

// The module's code runs until the worker's last step, the destruction of the run's state:
// the module must count as in use until then, or a host could unload it under the thread.
TEST_F(UpdateEntryTest, TheModuleStaysLockedUntilTheRunsStateIsGone) {
  class DestructionProbe : public ControlSite {
   public:
    explicit DestructionProbe(std::atomic<long>& locksAtDestruction) : locks_(locksAtDestruction) {}
    ~DestructionProbe() override { locks_ = KwoModule().lockCount(); }
    void RaiseWorkerEvent(int, const std::string&, const std::string&, long) override {}
    void RaiseDownloadProgress(long, const std::string&) override {}
    void UpdateTrayIcon(int, const std::string&) override {}
    Answer ShowMessageBox(const std::string&, const std::string&, Buttons) override { return Answer::No; }
    bool ShowNotifier(const std::string&, uint32_t, uint32_t, uint32_t) override { return false; }
    void StartProgressTimer() override {}
    void StopProgressTimer() override {}
    void KillVeltraPlayer() override {}

   private:
    std::atomic<long>& locks_;
  };

  platform::VirtualClock clock;
  platform::setClock(&clock);
  std::atomic<long> locksAtDestruction{-1};
  Gate gate;
  SetRunBodyForTesting([&](UpdateControlState& s) {
    s.site = std::make_shared<DestructionProbe>(locksAtDestruction);
    gate.pass();
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  ASSERT_TRUE(gate.waitEntered());
  ControlWithSink gone = std::move(c);
  gone.control.reset();  // Cancel gives up on the worker; the worker now holds the last reference
  EXPECT_EQ(locksAtDestruction.load(), -1);
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return locksAtDestruction.load() != -1; }));
  EXPECT_GE(locksAtDestruction.load(), 1);
}

// The page may call any method at any moment of a run. The run works on its own copy of the
// paths, the mode and the lists, so these calls and the worker never touch the same memory
// (ThreadSanitizer sees a race here when they do; a torn list may also crash).
TEST_F(UpdateEntryTest, PageCallsDuringARunDoNotTouchTheRunsState) {
  platform::VirtualClock clock;  // the query's retries pass at once
  platform::setClock(&clock);
  std::atomic<bool> pageDone{false};
  std::atomic<int> rounds{0};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    // What the fetch loop, the records and the install steps do with the run's fields.
    while (!pageDone.load() && !RunStopped(s)) {
      std::string key = s.iniFolder + "module" + std::to_string(rounds.load() % 7) + ".dat";
      s.installList[key + ".tmp"] = key;
      s.versionList[key] = s.localIniPath + "|" + std::to_string(s.mode);
      s.registerList[key] = s.parentFullPathName.empty() ? 0 : 1;
      if (s.installList.size() > 5) s.installList.clear();
      ++rounds;
    }
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 1));
  ASSERT_TRUE(waitUntil([&] { return rounds.load() > 0; }));
  for (int i = 0; i < 10; ++i) {
    c.control->SetParentFullPathName("/opt/player" + std::to_string(i));
    EXPECT_EQ(c.control->UpdateLocalEx("/p/other" + std::to_string(i) + ".ini", ""), 0);
    EXPECT_EQ(c.control->UpdateLocal(""), 0);
    EXPECT_EQ(c.control->CheckNewVersion("", "http://name.invalid/player_update.ini", static_cast<int16_t>(i % 3)), "");
    c.control->GetLocalBaseVersion();
  }
  pageDone = true;
  waitForWorkerEnd();
  EXPECT_EQ(c.control->RunState()->localIniPath, "/p/player_update.ini");
  EXPECT_EQ(c.control->RunState()->mode, 1);
  EXPECT_EQ(c.control->State()->parentFullPathName, "/opt/player9");
}

// "退出" in the tray icon's menu cancels the run, then tells the page the run was cancelled.
TEST_F(UpdateEntryTest, TheTrayMenusExitCancelsTheRunAndReportsResultFive) {
  platform::VirtualClock clock;
  platform::setClock(&clock);
  std::atomic<bool> bodyEntered{false}, bodyReturned{false};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    bodyEntered = true;
    // A long step that only a stop request ends.
    std::mutex m;
    std::condition_variable_any stopped;
    std::unique_lock<std::mutex> hold(m);
    stopped.wait(hold, s.stop, [] { return false; });
    RaiseResult(s, 1);
    bodyReturned = true;
  });
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 1));
  ASSERT_TRUE(waitUntil([&] { return bodyEntered.load(); }));
  ASSERT_TRUE(guardTakenInAnotherProcess());

  c.control->Tray().OnTrayExit();
  EXPECT_TRUE(c.control->RunState()->stop.stop_requested());
  EXPECT_FALSE(guardTakenInAnotherProcess());
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"UpdateResult:5"}));
  EXPECT_TRUE(waitUntil([&] { return bodyReturned.load(); }, 2s));
  pumpFor(env.context(), 50ms);
  EXPECT_EQ(c.sink->texts(), (std::vector<std::string>{"UpdateResult:5"}));  // nothing from the run
}

TEST_F(UpdateEntryTest, DestroyingTheControlReleasesItsWorker) {
  std::atomic<bool> bodyReturned{false};
  SetRunBodyForTesting([&](UpdateControlState& s) {
    RaiseStatus(s, "never seen");
    bodyReturned = true;
  });
  platform::VirtualClock clock;
  platform::setClock(&clock);
  ASSERT_TRUE(update("/p/player_update.ini", "http://localhost/player_update.ini", 0));
  std::this_thread::sleep_for(20ms);
  ControlWithSink gone = std::move(c);
  gone.control.reset();  // the destructor cancels the run
  EXPECT_TRUE(waitUntil([&] { return bodyReturned.load(); }, 2s));
  EXPECT_FALSE(guardTakenInAnotherProcess());
  pumpFor(env.context(), 50ms);
  EXPECT_EQ(gone.sink->count(), 0u);
}

}  // namespace

namespace {

// The real update run behind the control: a descriptor that cannot be fetched (nothing answers
// on the loopback name's port 80 here) ends the run with its status texts and result, raised
// on the window thread in order, and the guard is free again.
TEST_F(UpdateEntryTest, TheRealRunReportsThroughTheHandOff) {
  platform::VirtualClock clock;  // the run's pauses and the downloader's retries pass at once
  platform::setClock(&clock);
  const std::string controlFolder = env.dir().path() + "control/";
  SetRunBodyForTesting([&](UpdateControlState& s) {
    s.controlFolder = controlFolder;  // the staging folder goes below the test's folder
    RunUpdate(s);
  });
  ASSERT_TRUE(update(env.dir().file("player_update.ini"), "http://localhost/kwo-missing/player_update.ini", 0));
  ASSERT_TRUE(pumpUntil(env.context(), [&] { return c.sink->count() >= 3; }, 30s));
  waitForWorkerEnd();
  EXPECT_EQ(c.sink->texts(),
            (std::vector<std::string>{"SendStatus:连接服务器失败.", "SendStatus:升级失败.", "UpdateResult:0"}));
  for (const auto& e : c.sink->events()) EXPECT_EQ(e.thread, std::this_thread::get_id());
  EXPECT_FALSE(guardTakenInAnotherProcess());
}

}  // namespace

}  // namespace kwoupgrade::test
