// The progress timer's tick: the percentage without overflow, the tray text, and the stall
// watchdog with its process-wide counters; Cancel without a run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "support/update_fixture.h"
#include "updatecontrol/engine/progress_timer.h"
#include "updatecontrol/transfer/http_downloader.h"

namespace kwoupgrade::test {

namespace {

using testsupport::UpdateFixture;
using testing::ElementsAre;

// A downloader whose counters and URL the test sets, as a running download would.
class CountingDownloader : public HttpDownloader {
 public:
  void set(int32_t totalBytes, int32_t receivedBytes, const std::string& urlText = "http://localhost/big.cab") {
    started_ = 1;
    total_ = totalBytes;
    received_ = receivedBytes;
    std::lock_guard<std::mutex> lock(textLock_);
    url_ = urlText;
  }
};

class TimerTest : public testing::Test {
 protected:
  TimerTest() {
    downloader_ = std::make_shared<CountingDownloader>();
    f_.state().downloader = downloader_;
    f_.state().localIniPath = f_.localIni();
    f_.state().setCurrentFile("player.dll");
  }
  void tick() {
    OnTimer(f_.state(), f_.handles(), [&](long r) { results_.push_back(r); });
  }

  UpdateFixture f_;
  std::shared_ptr<CountingDownloader> downloader_;
  std::vector<long> results_;
};

TEST_F(TimerTest, PercentageWithoutOverflow) {
  struct Case {
    int32_t received, total;
    long percent;
  };
  const std::vector<Case> cases = {
      {0, 100, 0},
      {1, 3, 33},
      {30000000, 60000000, 50},  // received * 100 does not fit 32 bits
      {INT32_MAX, INT32_MAX, 100},
      {INT32_MAX - 1, INT32_MAX, 99},
      {1, INT32_MAX, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressPercent(c.received, c.total), c.percent) << c.received;

  f_.state().mode = 1;
  downloader_->set(60000000, 30000000);
  tick();
  EXPECT_THAT(f_.site().events(), ElementsAre("DownloadProgress:50:player.dll", "Tray:1:文件 player.dll 进度 50%"));
}

TEST_F(TimerTest, UnknownLengthAndSilentMode) {
  // No length: no progress event and an empty tray text.
  f_.state().mode = 2;
  downloader_->set(0, 5000);
  tick();
  EXPECT_THAT(f_.site().events(), ElementsAre("Tray:1:"));
  // Mode 0: progress but no tray icon.
  f_.site().clear();
  f_.state().mode = 0;
  downloader_->set(200, 50);
  tick();
  EXPECT_THAT(f_.site().events(), ElementsAre("DownloadProgress:25:player.dll"));
  // Before any download the counters are left as the last tick read them.
  f_.site().clear();
  f_.state().downloader = std::make_shared<HttpDownloader>();
  tick();
  EXPECT_THAT(f_.site().events(), ElementsAre("DownloadProgress:25:player.dll"));
}

TEST_F(TimerTest, WatchdogNeedsMoreThanFiveMinutesWithoutAByte) {
  f_.state().mode = 0;
  downloader_->set(1000, 10);
  tick();  // first tick of the process: the watch starts now
  // Growth by any amount within five minutes never fires.
  for (int32_t received : {11, 12, 13}) {
    f_.clock().advance(kStallLimitMs - 1);
    downloader_->set(1000, received);
    tick();
  }
  f_.clock().advance(kStallLimitMs);  // exactly five minutes: not yet
  tick();
  EXPECT_TRUE(results_.empty());
  EXPECT_EQ(ProgressTimerCountersNow().lastReceived, 13);

  // No download under way (empty URL): nothing fires.
  downloader_->set(1000, 13, "");
  f_.clock().advance(1);
  tick();
  EXPECT_TRUE(results_.empty());

  downloader_->set(1000, 13, "http://localhost/stalled.cab");
  tick();
  EXPECT_THAT(results_, ElementsAre(5));
  EXPECT_TRUE(f_.telemetry().waitForTag("8-http://localhost/stalled.cab"));
  EXPECT_EQ(f_.telemetry().records().back().extra, "");
  EXPECT_NE(f_.traceText().find("下载超过5分钟没有进度，取消下载."), std::string::npos);
  // Cancel ran: the timer is stopped and the tray icon removed.
  EXPECT_THAT(f_.site().eventsOf("Timer"), ElementsAre("TimerStop"));
  EXPECT_THAT(f_.site().eventsOf("Tray:"), ElementsAre("Tray:2:"));

  // The watch starts again from the firing.
  tick();
  f_.clock().advance(kStallLimitMs);
  tick();
  EXPECT_THAT(results_, ElementsAre(5));
}

// The counters are the process's, not the control's: a second control's download that moves
// keeps the first one's watchdog quiet.
TEST_F(TimerTest, CountersAreSharedByEveryControl) {
  UpdateControlState other;
  auto otherDownloader = std::make_shared<CountingDownloader>();
  other.downloader = otherDownloader;
  other.site = f_.sharedState()->site;
  other.mode = 0;
  f_.state().mode = 0;
  downloader_->set(1000, 10);
  otherDownloader->set(1000, 20);
  tick();
  for (int i = 0; i < 3; ++i) {
    f_.clock().advance(kStallLimitMs - 1);
    RunHandles none;
    OnTimer(other, none, [&](long r) { results_.push_back(r); });
    tick();
  }
  EXPECT_TRUE(results_.empty());
}

// Cancel with no run returns at once; it still releases a guard left held (a refused URL).
TEST_F(TimerTest, CancelWithoutARun) {
  RunHandles handles;
  const std::string name = "kwo-engine-cancel-test-" + std::to_string(::getpid());
  handles.guardMutex = std::make_shared<RunGuard>(platform::sync::NamedMutex::create(name, true));
  ASSERT_TRUE(handles.guardMutex->IsHeld());
  Cancel(f_.state(), handles);
  EXPECT_FALSE(handles.guardMutex->IsHeld());
  EXPECT_TRUE(f_.clock().waits().empty());
  EXPECT_TRUE(f_.site().pageEvents().empty());
  EXPECT_EQ(f_.traceText().find("强制结束"), std::string::npos);
  // The name is free again.
  platform::sync::NamedMutex again = platform::sync::NamedMutex::create(name, true);
  EXPECT_FALSE(again.alreadyExisted());
}

}  // namespace

}  // namespace kwoupgrade::test
