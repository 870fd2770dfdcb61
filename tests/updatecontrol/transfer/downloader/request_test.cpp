// What goes out on the wire: the exact request bytes, the escaping of the object, the Host
// header, and the URLs that are refused before anything is sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "downloader_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::httpResponse;
using testsupport::ServerScript;

struct RequestCase {
  const char* name;
  std::string urlTail;   // appended to "http://127.0.0.1:<port>" unless `wholeUrl`
  bool wholeUrl;         // urlTail is a URL with the placeholder PORT
  std::string expected;  // the request, with PORT standing for the port
};

std::string withPort(std::string text, uint16_t port) {
  for (std::size_t at; (at = text.find("PORT")) != std::string::npos;) text.replace(at, 4, std::to_string(port));
  return text;
}

TEST_F(DownloaderTest, SendsExactlyTheRequestBytes) {
  const std::vector<RequestCase> cases = {
      {"plain", "/update/list.ini", false, "GET /update/list.ini HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"percent escaped again", "/a%20b/%41", false, "GET /a%2520b/%2541 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"space and hash", "/my file.cab#part 2", false, "GET /my%20file.cab%23part%202 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"query kept", "/get?a=1&b=x y", false, "GET /get?a=1&b=x%20y HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"no path", "", false, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"query without path", "?v=2", false, "GET /?v=2 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"other characters untouched", "/a+b;c=d&e~f'g", false,
       "GET /a+b;c=d&e~f'g HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"user and password dropped", "http://user:secret@127.0.0.1:PORT/x.ini", true,
       "GET /x.ini HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"scheme ignored", "HTTPS://127.0.0.1:PORT/x.ini", true, "GET /x.ini HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
      {"host name, no port in Host", "http://localhost:PORT/x.ini", true,
       "GET /x.ini HTTP/1.0\r\nHost: localhost\r\n\r\n"},
      // The object goes out in the ANSI code page, unescaped.
      {"ansi object", "/升级/文件.ini", false,
       "GET " + platform::toAnsi("/升级/文件.ini") + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  server.setFallback(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {"Content-Length: 2"}, "ok")));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const RequestCase& c = cases[i];
    SCOPED_TRACE(c.name);
    std::string url = c.wholeUrl ? withPort(c.urlTail, server.port()) : server.url(c.urlTail);
    std::string body;
    EXPECT_TRUE(fetch(url, &body));
    EXPECT_EQ(body, "ok");
    ASSERT_TRUE(server.waitForConnections(i + 1));
    ASSERT_TRUE(server.waitForFinished(i + 1));
    EXPECT_EQ(server.requests()[i], withPort(c.expected, server.port()));
  }
}

TEST(EscapeCharTest, WritesUpperCaseHexAndChecksTheCapacity) {
  char out[64];
  EXPECT_EQ(HttpDownloader::EscapeChar("a b c", out, sizeof out, ' '), 9);
  EXPECT_STREQ(out, "a%20b%20c");
  EXPECT_EQ(HttpDownloader::EscapeChar("\xE9x\xE9", out, sizeof out, '\xE9'), 7);
  EXPECT_STREQ(out, "%E9x%E9");
  EXPECT_EQ(HttpDownloader::EscapeChar("", out, sizeof out, '%'), 0);
  EXPECT_STREQ(out, "");

  // The capacity must be at least three times the source length plus one.
  std::memset(out, '*', sizeof out);
  EXPECT_EQ(HttpDownloader::EscapeChar("abcd", out, 13, 'z'), 4);
  EXPECT_STREQ(out, "abcd");
  std::memset(out, '*', sizeof out);
  EXPECT_EQ(HttpDownloader::EscapeChar("abcd", out, 12, 'z'), 0);
  EXPECT_EQ(out[0], '*') << "nothing is written when the capacity is short";
  EXPECT_EQ(HttpDownloader::EscapeChar(nullptr, out, sizeof out, 'z'), 0);
  EXPECT_EQ(HttpDownloader::EscapeChar("abc", nullptr, sizeof out, 'z'), 0);
}

// Control bytes in the URL would let a page forge request headers or trace lines.
TEST_F(DownloaderTest, RefusesUrlsWithControlBytesBeforeConnecting) {
  struct Case {
    const char* name;
    std::string url;
    std::string shown;  // how the URL appears in the error text and the trace
  };
  const std::string base = server.url("");
  const std::vector<Case> cases = {
      {"CR LF in the object", base + "/a.ini HTTP/1.0\r\nX-Evil: 1\r\n\r\n", base + "/a.ini HTTP/1.0%0D%0AX-Evil: 1%0D%0A%0D%0A"},
      {"LF in the host", "http://127.0.0.1\nX-Evil: 1:" + std::to_string(server.port()) + "/a",
       "http://127.0.0.1%0AX-Evil: 1:" + std::to_string(server.port()) + "/a"},
      {"tab", base + "/a\tb", base + "/a%09b"},
      {"NUL", base + std::string("/a\0b", 4), base + "/a%00b"},
      {"DEL", base + "/a\x7f", base + "/a%7F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fetch(c.url));
    EXPECT_EQ(downloader->GetErrorText(), "下载地址" + c.shown + "含有控制字符.");
    EXPECT_EQ(downloader->GetErrorCode(), 0);
    EXPECT_EQ(countTrace("refused@control character in url@" + c.shown), 1);
  }
  EXPECT_EQ(server.connections(), 0u) << "nothing may reach the server";
  for (const std::string& m : traceMessages()) {
    EXPECT_EQ(m.find("<no stamp>"), std::string::npos) << "a URL broke a trace line: " << m;
  }
}

// The object and the request have fixed-size buffers; what does not fit is refused whole.
TEST_F(DownloaderTest, RefusesObjectsAndRequestsThatDoNotFit) {
  // "GET " + object + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" must stay below 1024 bytes.
  const std::string fits = "/" + std::string(988, 'a');  // 989 bytes: a request of 1023
  std::string wide = "/";
  for (int i = 0; i < 400; ++i) wide += "升";  // 1201 bytes of UTF-8, 801 in the ANSI code page
  server.setFallback(ServerScript().send(httpResponse("HTTP/1.0 200 OK", {}, "ok")));
  EXPECT_TRUE(fetch(server.url(fits)));
  EXPECT_TRUE(fetch(server.url(wide))) << "lengths count ANSI bytes";
  ASSERT_TRUE(server.waitForFinished(2));
  EXPECT_EQ(server.requests()[0].size(), 1023u);
  EXPECT_EQ(server.requests()[1].size(), 801u + 34u);

  struct Case {
    const char* name;
    std::string object;
  };
  const std::vector<Case> cases = {
      {"request one byte over", fits + "a"},
      {"object over the 1024-byte buffer", "/" + std::string(1023, 'b')},
      {"escaping makes it too long", "/" + std::string(400, '%')},
      {"three escaping passes", "/" + std::string(300, '#') + std::string(300, ' ')},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(fetch(server.url(c.object)));
    EXPECT_EQ(downloader->GetErrorText(), "下载文件路径" + c.object + "太长.");
    EXPECT_EQ(countTrace("if (nBytes > 1024)@" + c.object), 1);
    ASSERT_TRUE(server.waitForFinished(i + 3));
    EXPECT_EQ(server.requests()[i + 2], "") << "no request bytes may be sent";
  }
}

TEST_F(DownloaderTest, ReportsUnusableUrls) {
  for (std::string url : {"127.0.0.1/no-scheme.ini", "http:///no-host", "http://127.0.0.1:99999/x",
                          "http://127.0.0.1:8o/x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(fetch(url));
    EXPECT_EQ(downloader->GetErrorText(), "下载地址" + url + "无法解析.");
    EXPECT_EQ(countTrace("failed@split url@" + url), 1);
    EXPECT_FALSE(downloader->IsBusy());
  }
}

TEST_F(DownloaderTest, ReportsConnectionRefused) {
  // A port bound but not listening refuses connections, and nobody else can take it meanwhile.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.ini";

  EXPECT_FALSE(fetch(url));
  ::close(fd);
  EXPECT_EQ(downloader->GetErrorText(), "与服务器127.0.0.1连接失败.");
  EXPECT_EQ(downloader->GetErrorCode(), 0);
  EXPECT_EQ(countTrace("failed@if(connect(conn,(struct sockaddr*)&server,sizeof(server)))@" + url), 1);
  EXPECT_EQ(downloader->GetSocket(), -1);
}

TEST_F(DownloaderTest, ReportsAnUnresolvableHost) {
  EXPECT_FALSE(fetch("http://no-such-host.invalid/x.ini"));
  EXPECT_EQ(downloader->GetErrorText(), "得到no-such-host.invalid的ip失败.");
  EXPECT_EQ(downloader->GetErrorCode(), 0);
  EXPECT_EQ(countTrace("failed@\tif (lphost != NULL)"), 1);
}

}  // namespace

}  // namespace kwoupgrade::test
