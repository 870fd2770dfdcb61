// How responses are read: status window, Content-Length and the completeness check, bodies
// that arrive in pieces, and the malformed headers the downloader must survive.
#include <sys/ioctl.h>

#include "downloader_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::httpResponse;
using testsupport::ServerScript;

struct ResponseCase {
  const char* name;
  std::string response;  // sent in one piece, then the connection is closed
  bool ok;
  std::string body;
  int32_t errorCode;
  std::string errorText;
  int32_t total;
  int32_t received;
  std::string trace;  // a trace line the fetch must write ("" for none)
};

TEST_F(DownloaderTest, ReadsResponses) {
  const std::string longName(2000, 'x');
  const std::string reason(1000, 'N');
  const std::vector<ResponseCase> cases = {
      {"length announced", httpResponse("HTTP/1.1 200 OK", {"Server: t", "Content-Length: 5"}, "hello"), true,
       "hello", 0, "", 5, 5, ""},
      {"redirect, small body", httpResponse("HTTP/1.0 302 Moved", {"Location: /new", "Content-Length: 13"}, "<html></html>"),
       true, "<html></html>", 0, "", 13, 13, ""},
      {"no length: whatever came", httpResponse("HTTP/1.0 200 OK", {}, "abcdef"), true, "abcdef", 0, "", 0, 6, ""},
      {"shorter than announced", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 10"}, "abc"), false, "abc", 401,
       "连接中断", 10, 3, ""},
      {"longer than announced", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 2"}, "abcd"), false, "abcd", 401,
       "连接中断", 2, 4, ""},
      {"empty body", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 0"}, ""), false, "", 0, "", 0, 0, ""},
      {"closed inside the header", "HTTP/1.0 200 OK\r\nContent-Len", false, "", 0, "", 0, 0, ""},
      {"nothing at all", "", false, "", 0, "", 0, 0, ""},
      {"not found", httpResponse("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found"), false, "", 404,
       "Not Found", 0, 0, "nResponse=404"},
      {"399 passes", httpResponse("HTTP/1.0 399 Odd", {}, "x"), true, "x", 0, "", 0, 1, ""},
      {"400 fails", httpResponse("HTTP/1.0 400 Bad Request", {}, "x"), false, "", 400, "Bad Request", 0, 0,
       "nResponse=400"},
      {"199 fails", httpResponse("HTTP/1.0 199 Early", {}, "x"), false, "", 199, "Early", 0, 0, "nResponse=199"},
      {"other protocols are not status lines", httpResponse("HTTP/2 500 Oops", {}, "x"), true, "x", 0, "", 0, 1, ""},
      {"status line without a number", httpResponse("HTTP/1.1", {"Content-Length: 1"}, "x"), false, "", 0, "", 0, 0,
       "nResponse=0"},
      {"status that is not a number", httpResponse("HTTP/1.1 abc def", {}, "x"), false, "", 0, "def", 0, 0,
       "nResponse=0"},
      {"lower-case content-length", httpResponse("HTTP/1.0 200 OK", {"content-length: 5"}, "hello"), true, "hello",
       0, "", 0, 5, ""},
      {"number glued to the colon", httpResponse("HTTP/1.0 200 OK", {"Content-Length:5"}, "hello"), true, "hello", 0,
       "", 0, 5, ""},
      {"comma and equals separate too", httpResponse("HTTP/1.0 200 OK", {"Content-Length:,=5"}, "hello"), true,
       "hello", 0, "", 5, 5, ""},
      {"length without a value", httpResponse("HTTP/1.0 200 OK", {"Content-Length:"}, "hello"), true, "hello", 0, "",
       0, 5, ""},
      {"the walk ends at the length", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 3", "HTTP/1.0 500 Late"}, "abc"),
       true, "abc", 0, "", 3, 3, ""},
      {"status after the length is not looked at",
       httpResponse("HTTP/1.0 200 OK", {"Content-Length: 3", "X: y", "HTTP/1.1 404 Late"}, "abc"), true, "abc", 0, "",
       3, 3, ""},
      {"header line longer than its buffer", httpResponse("HTTP/1.0 200 OK", {"X-Long: " + longName, "Content-Length: 5"}, "hello"),
       true, "hello", 0, "", 5, 5, ""},
      {"long length line is cut, not overrun",
       httpResponse("HTTP/1.0 200 OK", {"Content-Length: 5 " + longName}, "hello"), true, "hello", 0, "", 5, 5, ""},
      // The status line is cut at 511 bytes: the reason phrase keeps what fits.
      {"long reason phrase", httpResponse("HTTP/1.1 404 " + reason, {}, "x"), false, "", 404,
       std::string(511 - 13, 'N'), 0, 0, "nResponse=404"},
      {"a bare empty line ends the walk", "HTTP/1.0 200 OK\n\nContent-Length: 2\r\n\r\nok", true, "ok", 0, "", 0, 2,
       ""},
      {"blank line in the body is the body", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 6"}, "a\r\n\r\nb"),
       true, "a\r\n\r\nb", 0, "", 6, 6, ""},
      {"reason phrase in the ANSI code page", httpResponse("HTTP/1.0 503 " + platform::toAnsi("服务不可用"), {}, "x"),
       false, "", 503, "服务不可用", 0, 0, "nResponse=503"},
      {"huge length clamps", httpResponse("HTTP/1.0 200 OK", {"Content-Length: 99999999999"}, "x"), false, "x", 401,
       "连接中断", INT32_MAX, 1, ""},
      {"negative length", httpResponse("HTTP/1.0 200 OK", {"Content-Length: -1"}, "x"), false, "x", 401, "连接中断",
       -1, 1, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ResponseCase& c = cases[i];
    SCOPED_TRACE(c.name);
    server.expect(ServerScript().send(c.response).close());
    std::string body;
    EXPECT_EQ(fetch(server.url("/r"), &body), c.ok);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(downloader->GetErrorCode(), c.errorCode);
    EXPECT_EQ(downloader->GetErrorText(), c.errorText);
    EXPECT_EQ(total(), c.total);
    EXPECT_EQ(received(), c.received);
    if (!c.trace.empty()) {
      EXPECT_EQ(countTrace(c.trace), 1);
    }
    testsupport::writeFile(TraceFile::defaultTraceFileName(), "");
    EXPECT_FALSE(downloader->IsBusy());
    EXPECT_EQ(downloader->GetSocket(), -1);
  }
}

// The client's socket has taken in everything sent so far.
bool drained(const HttpDownloader& d) {
  int fd = d.GetSocket();
  int unread = -1;
  return fd >= 0 && ::ioctl(fd, FIONREAD, &unread) == 0 && unread == 0;
}

// Each piece is sent only when the client has read the one before, so the header really
// arrives in several receives: the blank line split across them, and a header complete
// without a body byte (which must wait for the next receive).
TEST_F(DownloaderTest, ReadsAHeaderSplitAcrossReceives) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"status line split", {"HTTP/1.0 2", "00 OK\r\nContent-Length: 5\r\n\r\nhello"}, "hello"},
      {"blank line split", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r", "\nhel", "lo"}, "hello"},
      {"body byte comes later", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", "h", "ello"}, "hello"},
      {"length line split", {"HTTP/1.0 200 OK\r\nContent-Le", "ngth: 5\r\n\r\nhello"}, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerScript script;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      if (i > 0) script.waitFor(std::string(c.name) + std::to_string(i));
      script.send(c.pieces[i]);
    }
    server.expect(script.close());
    std::string body;
    Background run(*this, [&] { return fetch(server.url("/split"), &body); });
    for (std::size_t i = 1; i < c.pieces.size(); ++i) {
      const std::string gate = std::string(c.name) + std::to_string(i);
      ASSERT_TRUE(server.waitUntilAt(gate));
      ASSERT_TRUE(eventually([&] { return drained(*downloader); }));
      if (c.pieces[0].find("\r\n\r\n") != std::string::npos && i == 1) {
        EXPECT_EQ(received(), 0) << "a header without a body byte is not taken yet";
      }
      server.open(gate);
    }
    EXPECT_TRUE(run.result());
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(total(), 5);
    EXPECT_EQ(received(), 5);
  }
}

TEST_F(DownloaderTest, FailsABodyOverTheCounterLimitCleanly) {
  downloader->SetBodyLimitForTesting(4096 + 100);
  const std::string big(4096 + 101, 'b');
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, big.substr(0, 4096 + 100))));
  server.expect(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, big)));
  server.expect(ServerScript().send(std::string(8192, 'h')));  // a "header" that never ends

  std::string body;
  EXPECT_TRUE(fetch(server.url("/at-limit"), &body));
  EXPECT_EQ(body.size(), 4096u + 100u);
  EXPECT_FALSE(fetch(server.url("/over-limit"), &body));
  EXPECT_EQ(downloader->GetErrorText(), "下载文件太大.");
  EXPECT_LE(received(), 4096 + 100);
  EXPECT_EQ(countTrace("failed@body larger than 4196 bytes@" + server.url("/over-limit")), 1);
  EXPECT_FALSE(fetch(server.url("/endless-header"), &body));
  EXPECT_EQ(downloader->GetErrorText(), "下载文件太大.");
  EXPECT_EQ(body, "");
}

// A server that sends header lines for ever and never the blank line: the fetch fails once the
// header passes 64 KiB, without waiting for the server to stop.
TEST_F(DownloaderTest, AHeaderThatNeverEndsFailsAt64KiB) {
  auto endless = ServerScript()
                     .sendInPieces("HTTP/1.0 200 OK\r\n" + std::string(200 * 1024, 'h'), 16 * 1024)
                     .waitFor("never");
  server.expect(endless);
  server.setFallback(endless);
  std::string body;
  Background run(*this, [&] { return fetch(server.url("/endless"), &body); });
  EXPECT_FALSE(run.result());
  EXPECT_EQ(downloader->GetErrorText(), "下载文件太大.");
  EXPECT_GE(countTrace("failed@header larger than 65536 bytes@" + server.url("/endless")), 1);
  EXPECT_EQ(body, "");
  EXPECT_EQ(received(), 0);
}

}  // namespace

namespace {

// Large bodies are received into one block sized for the announced length and faulted in
// ahead of the receive; the bytes must come out right when the server sends what it
// announced, less, or more (the block then has to grow and move).
TEST_F(DownloaderTest, LargeBodiesAroundTheAnnouncedLength) {
  std::string bytes(3u * 1024 * 1024 + 700 * 1024, '\0');
  uint32_t x = 12345;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  struct Case {
    const char* name;
    std::size_t announced;
    std::size_t sent;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"as announced", 3u * 1024 * 1024, 3u * 1024 * 1024, true},
      {"far less than announced", 100u * 1024 * 1024, 3u * 1024 * 1024, false},
      {"more than announced", 3u * 1024 * 1024, bytes.size(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.expect(ServerScript().send(
        httpResponse("HTTP/1.0 200 OK", {"Content-Length: " + std::to_string(c.announced)}, bytes.substr(0, c.sent))));
    std::string body;
    EXPECT_EQ(fetch(server.url("/large"), &body), c.ok);
    EXPECT_EQ(body.size(), c.sent);
    EXPECT_TRUE(body == bytes.substr(0, c.sent)) << "the body differs";
    EXPECT_EQ(total(), static_cast<int32_t>(c.announced));
    EXPECT_EQ(received(), static_cast<int32_t>(c.sent));
    EXPECT_EQ(downloader->GetErrorCode(), c.ok ? 0 : 401);
  }
}

}  // namespace

}  // namespace kwoupgrade::test
