// Receives that end badly: a body without a length cut by a reset is not a whole file (an
// orderly close still ends such a body), and a server that accepts and never answers fails the
// attempt after a minute of the platform clock instead of holding the caller for ever.
#include <gtest/gtest.h>

#include "downloader_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::ServerScript;

// How long a receive may hear nothing, on the platform clock.
constexpr uint32_t kSilenceLimitMs = 60000;

TEST_F(DownloaderTest, ABodyWithoutLengthEndsOnlyAtAnOrderlyClose) {
  struct Case {
    std::string name;
    bool reset;
    bool whole;
  };
  const std::vector<Case> cases = {{"orderly close", false, true}, {"reset", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    script.send("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n[Global]\r\nTotalVersion=2.0\r\n")
        .pauseMs(30)
        .send("[Add]\r\na.dat=1.0\r\n")
        .pauseMs(30);
    if (c.reset) script.reset();
    server.expect(script);
    std::string body;
    Background run(*this, [&] { return fetch(server.url("/player_update.ini"), &body); });
    EXPECT_EQ(run.result(), c.whole);
    if (c.whole) {
      EXPECT_EQ(body, "[Global]\r\nTotalVersion=2.0\r\n[Add]\r\na.dat=1.0\r\n");
    } else {
      EXPECT_EQ(downloader->GetErrorText(), "连接中断");
      EXPECT_EQ(countTrace("failed@recv@" + server.url("/player_update.ini")), 1);
    }
  }
}

// The reset attempt is retried like any failed attempt; the next one brings the whole file.
TEST_F(DownloaderTest, AResetAttemptIsRetried) {
  server.expect(ServerScript().send("HTTP/1.0 200 OK\r\n\r\n[Global]\r\n").pauseMs(30).reset());
  server.expect(ServerScript().send("HTTP/1.0 200 OK\r\n\r\n[Global]\r\nTotalVersion=2.0\r\n"));
  std::string path = dir.file("copy.ini");
  Background run(*this, [&] { return downloader->Download(server.url("/d.ini"), path, false, {}); });
  EXPECT_TRUE(run.result());
  EXPECT_EQ(testsupport::readFile(path), "[Global]\r\nTotalVersion=2.0\r\n");
  EXPECT_EQ(server.connections(), 2u);
}

TEST_F(DownloaderTest, ASilentServerFailsTheAttemptAfterAMinute) {
  for (bool headerSent : {false, true}) {
    SCOPED_TRACE(headerSent ? "silent after the header" : "silent from the start");
    ServerScript script;
    if (headerSent) script.send("HTTP/1.0 200 OK\r\n\r\nsome");
    script.waitFor("never");
    server.expect(script);
    Background run(*this, [&] { return fetch(server.url("/silent.ini")); });
    // The silence counts from the request, or from the last bytes heard.
    const std::size_t connection = headerSent ? 1 : 0;
    ASSERT_TRUE(eventually([&] {
      std::vector<std::string> heads = server.requests();
      return heads.size() > connection && !heads[connection].empty();
    }));
    if (headerSent) {
      ASSERT_TRUE(eventually([&] { return received() == 4; }));
    }
    // Just short of the limit the receive still waits.
    clock.advance(kSilenceLimitMs - 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(run.done());
    clock.advance(1);
    EXPECT_FALSE(run.result());
    EXPECT_EQ(downloader->GetErrorText(), "接收数据超时.");
    EXPECT_EQ(countTrace("failed@no data for 60000 ms@" + server.url("/silent.ini")), headerSent ? 2 : 1);
  }
}

}  // namespace

}  // namespace kwoupgrade::test
