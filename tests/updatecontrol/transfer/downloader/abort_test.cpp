// Breaking off a running fetch: Abort from another thread, and the optional watchdog that
// gives up on a connection silent for more than five minutes.
#include "downloader_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::httpResponse;
using testsupport::ServerScript;

TEST_F(DownloaderTest, ProgressAndAbortDoNothingBeforeTheFirstFetch) {
  int32_t t = -7, r = -7;
  downloader->GetProgress(t, r);
  EXPECT_EQ(t, -7);
  EXPECT_EQ(r, -7);
  downloader->Abort();
  EXPECT_EQ(downloader->GetSocket(), -1);
}

TEST_F(DownloaderTest, AbortFromAnotherThreadEndsABlockedReceive) {
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 100"}, "0123456789")).waitFor("never"));
  std::string body;
  Background run(*this, [&] { return fetch(server.url("/slow.cab"), &body); });
  ASSERT_TRUE(eventually([&] { return received() == 10; }));
  EXPECT_EQ(total(), 100);
  EXPECT_TRUE(downloader->IsBusy());
  EXPECT_NE(downloader->GetSocket(), -1);

  downloader->Abort();
  EXPECT_FALSE(run.result());
  EXPECT_EQ(downloader->GetErrorCode(), 401);
  EXPECT_EQ(downloader->GetErrorText(), "连接中断");
  EXPECT_EQ(body, "0123456789");
  EXPECT_EQ(downloader->GetSocket(), -1);
  EXPECT_FALSE(downloader->IsBusy());
  // The counters keep the last fetch's values.
  EXPECT_EQ(total(), 100);
  EXPECT_EQ(received(), 10);
}

// The worker may outlive the object that started it: shared ownership keeps the downloader
// alive until the last download on it has ended.
TEST_F(DownloaderTest, OutlivesItsOwnerWhileAWorkerRuns) {
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 8"}, "1234")).waitFor("rest").send("5678"));
  std::weak_ptr<HttpDownloader> watch = downloader;
  const std::string url = server.url("/f");
  const std::string target = dir.file("f.tmp");
  std::thread worker([workerCopy = downloader, url, target]() mutable {
    workerCopy->Download(url, target, false);
    workerCopy.reset();
  });
  if (!eventually([&] { return received() == 4; })) {
    server.stop();
    worker.join();
    FAIL() << "the download did not start";
  }
  downloader.reset();  // the owner goes away
  EXPECT_FALSE(watch.expired());
  server.open("rest");
  worker.join();
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(testsupport::readFile(target), "12345678");
  downloader = std::make_shared<HttpDownloader>();  // for TearDown's helpers
}

struct WatchdogCase {
  const char* name;
  uint32_t startTick;
};
void PrintTo(const WatchdogCase& c, std::ostream* os) { *os << c.name << " (tick " << c.startTick << ")"; }

class WatchdogTest : public DownloaderTest, public ::testing::WithParamInterface<WatchdogCase> {};

// Silence of exactly 300000 ms is tolerated; the first poll after it closes the connection.
// Near the wrap of the tick count the limit is the same.
TEST_P(WatchdogTest, ClosesAConnectionSilentForMoreThanFiveMinutes) {
  clock.setAutoAdvance(false);
  clock.setTickCount(GetParam().startTick);
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 100"}, "0123456789")).waitFor("never"));
  Background run(*this, [&] { return fetch(server.url("/stalled"), nullptr, true); });
  ASSERT_TRUE(eventually([&] { return received() == 10; }));
  const uint32_t last = clock.tickCount();

  // Waits until the watchdog has begun its poll number `n` and is asleep in it; false when the
  // fetch ended instead.
  auto polling = [&](std::size_t n) {
    eventually([&] { return (clock.sleeps().size() >= n && clock.blockedCount() == 1) || run.done(); });
    return !run.done();
  };
  ASSERT_TRUE(polling(1));
  clock.advance(100);
  ASSERT_TRUE(polling(2));
  EXPECT_TRUE(downloader->IsBusy()) << "100 ms of silence is no stall";
  clock.advance(300000 - 200);
  ASSERT_TRUE(polling(3));
  clock.advance(100);
  ASSERT_TRUE(polling(4));
  EXPECT_TRUE(downloader->IsBusy()) << "exactly 300000 ms of silence is not yet a stall";
  clock.advance(100);

  EXPECT_FALSE(run.result());
  EXPECT_EQ(downloader->GetErrorCode(), 401);
  EXPECT_EQ(downloader->GetErrorText(), "连接中断");
  const uint32_t now = last + 300100;
  EXPECT_EQ(countTrace("下载线程超时，关闭。TickNow=" + std::to_string(static_cast<int>(now)) +
                       ";TickLast=" + std::to_string(static_cast<int>(last)) + ";sub=300100"),
            1);
  for (uint32_t s : clock.sleeps()) EXPECT_EQ(s, 100u) << "the watchdog polls every 100 ms";
}

INSTANTIATE_TEST_SUITE_P(Ticks, WatchdogTest,
                         ::testing::Values(WatchdogCase{"early", 1000}, WatchdogCase{"wrapping", 0xFFFFFFFFu - 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloaderTest, WatchdogEndsWithAFetchThatCompletes) {
  clock.setAutoAdvance(false);
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 6"}, "abc")).waitFor("rest").send("def"));
  std::string body;
  Background run(*this, [&] { return fetch(server.url("/ok"), &body, true); });
  ASSERT_TRUE(eventually([&] { return received() == 3 && clock.blockedCount() == 1; }));
  server.open("rest");
  EXPECT_TRUE(run.result()) << "the fetch must not wait for the watchdog's next poll";
  EXPECT_EQ(body, "abcdef");
  EXPECT_EQ(clock.elapsed(), 0u);
}

}  // namespace

}  // namespace kwoupgrade::test
