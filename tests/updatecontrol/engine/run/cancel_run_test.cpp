// Stopping a run from outside while a large module downloads: Cancel called by the page, and
// the stall watchdog of the progress timer on a server that stops sending. The server holds
// the body half-way; from then on the test drives the virtual clock by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/scripted_http_server.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/progress_timer.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/transfer/http_downloader.h"

namespace kwoupgrade::test {

namespace {

using testsupport::Module;
using testsupport::ScriptedHttpServer;
using testsupport::ServerScript;
using testsupport::UpdateFixture;
using testing::ElementsAre;

constexpr std::size_t kModuleBytes = 8 << 20;

// A run of two modules whose first, big.dll, is served half and then held.
class StalledDownload {
 public:
  explicit StalledDownload(UpdateFixture& f) : f_(f) {
    std::string half(kModuleBytes / 2, 'x');
    server_.expect(ServerScript()
                       .send(testsupport::httpResponse("HTTP/1.1 200 OK",
                                                       {"Content-Length: " + std::to_string(kModuleBytes)}, ""))
                       .sendInPieces(half, 65536)
                       .waitFor("rest")
                       .send(half));
    Module big{"big.dll", "2.0", ""};
    big.url = server_.url("/big.cab");
    Module after{"after.dll", "2.0", "after"};
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "shortcutURL=http://x/", "shortcutName=Box"},
                      {big, after});
  }

  // Starts the run and returns once half the module has arrived; the clock is manual then.
  bool startAndHold() {
    f_.prepare("player_update.ini", 1);
    f_.startRun();
    worker_ = f_.handles().updateThread;
    if (!server_.waitUntilAt("rest")) return false;
    bool half = testsupport::waitUntil([&] {
      int32_t total = 0, received = 0;
      f_.state().downloader->GetProgress(total, received);
      return received == static_cast<int32_t>(kModuleBytes / 2);
    });
    f_.clock().setAutoAdvance(false);
    return half;
  }

  // Calls `cancel` while a helper moves the clock past Cancel's one-second wait once both the
  // worker (in the downloader's pause after the aborted attempt) and Cancel are waiting.
  void cancelWithClock(const std::function<void()>& cancel) {
    std::thread clockHand([&] {
      if (f_.clock().waitForBlocked(2)) f_.clock().advance(1000);
    });
    cancel();
    clockHand.join();
  }

  // Waits for the abandoned worker to return, then lets the clock run by itself again.
  bool workerEnds() {
    bool ended = testsupport::waitUntil([&] { return worker_->Ended(); });
    if (ended) worker_->Join();
    f_.clock().setAutoAdvance(true);
    server_.open("rest");
    return ended;
  }

  std::string url() { return server_.url("/big.cab"); }

 private:
  UpdateFixture& f_;
  ScriptedHttpServer server_;
  std::shared_ptr<UpdateWorker> worker_;
};

TEST(CancelRun, CancelInTheMiddleOfALargeDownload) {
  UpdateFixture f;
  StalledDownload download(f);
  ASSERT_TRUE(download.startAndHold());
  std::size_t before = f.site().events().size();

  download.cancelWithClock([&] { Cancel(f.state(), f.handles()); });
  ASSERT_TRUE(download.workerEnds());

  // Cancel's own steps, and nothing more from the run.
  std::vector<std::string> events = f.site().events();
  EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(before), events.end()),
            (std::vector<std::string>{"TimerStop", "Tray:2:"}));
  EXPECT_TRUE(f.site().pageEvents().empty());
  EXPECT_NE(f.traceText().find("强制结束下载线程."), std::string::npos);
  EXPECT_EQ(f.handles().updateThread, nullptr);
  EXPECT_FALSE(f.handles().guardMutex->IsHeld());
  EXPECT_FALSE(f.workerReleasedGuard());  // Cancel closed it; the worker found it released
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1"));
  // No further attempt, no further module, no shortcut.
  EXPECT_FALSE(testsupport::fileExists(f.stagingFolder() + "after.dll"));
  EXPECT_FALSE(testsupport::fileExists(f.desktopFolder() + "Box.url"));
  EXPECT_EQ(f.traceText().find("更新结束..."), std::string::npos);

  // A second Cancel, with no run active, returns at once and changes nothing.
  f.clock().clearRecords();
  Cancel(f.state(), f.handles());
  EXPECT_TRUE(f.clock().waits().empty());
  EXPECT_TRUE(f.site().pageEvents().empty());
}

TEST(CancelRun, WatchdogCancelsAStalledDownload) {
  UpdateFixture f;
  StalledDownload download(f);
  ASSERT_TRUE(download.startAndHold());
  std::vector<long> direct;
  auto updateResult = [&](long r) {
    direct.push_back(r);
    f.site().record("Direct:UpdateResult:" + std::to_string(r));
  };
  std::size_t before = f.site().events().size();

  OnTimer(f.state(), f.handles(), updateResult);
  f.clock().advance(kStallLimitMs);  // exactly five minutes: not yet
  OnTimer(f.state(), f.handles(), updateResult);
  EXPECT_TRUE(direct.empty());
  f.clock().advance(1);
  download.cancelWithClock([&] { OnTimer(f.state(), f.handles(), updateResult); });
  ASSERT_TRUE(download.workerEnds());
  EXPECT_THAT(direct, ElementsAre(5));

  std::vector<std::string> events = f.site().events();
  const std::string progress = "DownloadProgress:50:big.dll";
  const std::string tray = "Tray:1:文件 big.dll 进度 50%";
  EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(before), events.end()),
            (std::vector<std::string>{progress, tray, progress, tray, progress, tray, "TimerStop", "Tray:2:",
                                      "Direct:UpdateResult:5"}));
  EXPECT_TRUE(f.telemetry().waitForTag("8-" + download.url()));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1", "8-" + download.url()));
  std::string trace = f.traceText();
  EXPECT_NE(trace.find("下载超过5分钟没有进度，取消下载."), std::string::npos);
  EXPECT_LT(trace.find("下载超过5分钟没有进度，取消下载."), trace.find("强制结束下载线程."));
  EXPECT_FALSE(f.handles().guardMutex->IsHeld());

  // Later ticks raise the last percentage again but never a second result.
  f.clock().advance(kStallLimitMs + 1);
  OnTimer(f.state(), f.handles(), updateResult);
  EXPECT_THAT(direct, ElementsAre(5));
}

}  // namespace

}  // namespace kwoupgrade::test
