// Download: the file it writes, the five attempts ten seconds apart, the single-download guard
// and the stop request of a worker.
#include "downloader_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::httpResponse;
using testsupport::readFile;
using testsupport::ServerScript;
using testsupport::writeFile;

TEST_F(DownloaderTest, WritesTheBodyOverAnExistingFile) {
  const std::string html = "<html><body>moved</body></html>";
  server.expect(ServerScript().send(httpResponse("HTTP/1.1 302 Found", {"Location: /elsewhere", "Content-Length: " + std::to_string(html.size())}, html)));
  const std::string target = dir.file("descriptor.tmp");
  writeFile(target, std::string(10000, 'o'));  // longer than the body: must be emptied first

  EXPECT_TRUE(downloader->Download(server.url("/moved"), target, false));
  EXPECT_EQ(readFile(target), html) << "a redirect's own body is the result";
  EXPECT_EQ(downloader->GetUrl(), "");
  EXPECT_EQ(downloader->GetLocalPath(), "");
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(DownloaderTest, TriesFiveTimesTenSecondsApart) {
  server.setFallback(ServerScript().send(httpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found")));
  const std::string url = server.url("/missing.cab");
  const std::string target = dir.file("missing.tmp");

  EXPECT_FALSE(downloader->Download(url, target, false));
  EXPECT_EQ(server.connections(), 5u);
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(5, 10000)) << "the fifth failure pauses too";
  EXPECT_EQ(clock.elapsed(), 50000u);
  EXPECT_EQ(countTrace("download " + url + " failed,try again."), 5);
  EXPECT_EQ(countTrace("nResponse=404"), 5);
  EXPECT_EQ(downloader->GetErrorCode(), 404);
  EXPECT_EQ(downloader->GetErrorText(), "Not Found");
  EXPECT_FALSE(fileExists(target));
  EXPECT_EQ(downloader->GetUrl(), "");
}

TEST_F(DownloaderTest, SucceedsOnALaterAttempt) {
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 10"}, "short")));
  server.expect(ServerScript().close());
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 10"}, "0123456789")));
  const std::string target = dir.file("third.tmp");

  EXPECT_TRUE(downloader->Download(server.url("/third"), target, false));
  EXPECT_EQ(readFile(target), "0123456789");
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(2, 10000));
}

TEST_F(DownloaderTest, LocalFileFailuresAreNotRetried) {
  server.setFallback(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 4"}, "data")));
  struct Case {
    const char* name;
    std::string path;
    std::string errorText;
  };
  const std::string noFolder = dir.file("no/such/folder/x.tmp");
  const std::vector<Case> cases = {
      {"cannot be created", noFolder, "打开文件" + noFolder + "失败."},
      {"cannot be written", "/dev/full", "写入文件/dev/full失败."},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(downloader->Download(server.url("/data"), c.path, false));
    EXPECT_EQ(downloader->GetErrorText(), c.errorText);
    EXPECT_EQ(downloader->GetErrorCode(), 0);
    EXPECT_EQ(server.connections(), i + 1) << "one attempt only";
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

// A second download on a busy downloader fails its attempts with the guard's text and gets
// through on the attempt after the first download has ended.
TEST_F(DownloaderTest, SecondDownloadWaitsForTheFirst) {
  clock.setAutoAdvance(false);
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 5"}, "ab")).waitFor("first").send("cde"));
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, "second")));
  const std::string firstUrl = server.url("/first");
  const std::string secondUrl = server.url("/second");

  Background first(*this, [&] { return downloader->Download(firstUrl, dir.file("first.tmp"), false); });
  ASSERT_TRUE(eventually([&] { return received() == 2; }));
  EXPECT_EQ(downloader->GetUrl(), firstUrl);
  EXPECT_EQ(total(), 5);

  Background second(*this, [&] { return downloader->Download(secondUrl, dir.file("second.tmp"), false); });
  ASSERT_TRUE(clock.waitForBlocked(1, std::chrono::seconds(10))) << "the second download pauses";
  EXPECT_EQ(downloader->GetErrorText(), "已有下载任务正在执行。");
  EXPECT_EQ(downloader->GetErrorCode(), 0);
  EXPECT_EQ(countTrace("download " + secondUrl + " failed,try again."), 1);
  EXPECT_EQ(server.connections(), 1u) << "a refused attempt does not connect";

  server.open("first");
  EXPECT_TRUE(first.result());
  EXPECT_EQ(readFile(dir.file("first.tmp")), "abcde");

  clock.advance(10000);
  EXPECT_TRUE(second.result());
  EXPECT_EQ(readFile(dir.file("second.tmp")), "second");
  EXPECT_EQ(clock.sleeps(), std::vector<uint32_t>(1, 10000));
}

// Abort sets no flag: aborting during the pause does not stop the next attempt.
TEST_F(DownloaderTest, AbortDuringThePauseDoesNotStopTheNextAttempt) {
  clock.setAutoAdvance(false);
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 500 Error", {}, "x")));
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, "fine")));
  Background run(*this, [&] { return downloader->Download(server.url("/x"), dir.file("x.tmp"), false); });
  ASSERT_TRUE(clock.waitForBlocked(1, std::chrono::seconds(10)));
  downloader->Abort();
  clock.advance(10000);
  EXPECT_TRUE(run.result());
  EXPECT_EQ(readFile(dir.file("x.tmp")), "fine");
}

// A worker that is told to stop performs no further step: the running attempt is broken off,
// no pause is waited through, no further attempt is made and no file is written.
TEST_F(DownloaderTest, StopRequestEndsTheDownload) {
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 100"}, "part")).waitFor("never"));
  server.setFallback(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, "later")));
  const std::string target = dir.file("stopped.tmp");
  std::stop_source stop;
  Background run(*this, [&] { return downloader->Download(server.url("/slow"), target, false, stop.get_token()); });
  ASSERT_TRUE(eventually([&] { return received() == 4; }));
  stop.request_stop();
  EXPECT_FALSE(run.result());
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_EQ(clock.elapsed(), 0u);
  EXPECT_FALSE(fileExists(target));
  EXPECT_EQ(downloader->GetUrl(), "");

  // A download whose stop was requested before it began does not start at all.
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(downloader->Download(server.url("/later"), target, false, already.get_token()));
  EXPECT_FALSE(fileExists(target));
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace

}  // namespace kwoupgrade::test
