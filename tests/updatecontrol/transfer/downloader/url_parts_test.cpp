// The URL splitter: host, port and object as the request needs them; nothing decoded.
#include <gtest/gtest.h>

#include "updatecontrol/transfer/url_parts.h"

namespace kwoupgrade::test {

namespace {

// The cases pin the splitter's rules. The scheme picks the default port: 443 for https, 21 for
// ftp, and 80 for http and for schemes it does not know, such as gopher. Host case is kept, an
// empty port after the colon falls back to the default, and user info before '@' is dropped. A
// missing path becomes "/", put in front of any query or fragment. The object keeps escapes,
// blanks and fragments undecoded.
TEST(UrlPartsTest, SplitsUrls) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* object;
  };
  const Case cases[] = {
      {"http://update.example.com/kwo/list.ini", "update.example.com", 80, "/kwo/list.ini"},
      {"http://10.1.2.3:8080/a?b=c", "10.1.2.3", 8080, "/a?b=c"},
      {"https://h/x", "h", 443, "/x"},
      {"ftp://h/x", "h", 21, "/x"},
      {"HTTP://H:81", "H", 81, "/"},
      {"http://h:/x", "h", 80, "/x"},
      {"http://user:pass@h:82/x", "h", 82, "/x"},
      {"http://user@h/x", "h", 80, "/x"},
      {"http://h/a%20b c#frag", "h", 80, "/a%20b c#frag"},
      {"http://h#frag", "h", 80, "/#frag"},
      {"http://h?q", "h", 80, "/?q"},
      {"gopher://h/x", "h", 80, "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto parts = splitUrl(c.url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->object, c.object);
  }
}

TEST(UrlPartsTest, RefusesWhatCannotBeSplit) {
  // Each is refused: no scheme separator, an empty host (also after user info), port 0 or above
  // 65535, a port with a non-digit, and a blank in the scheme.
  for (const char* url : {"", "h/x", "://h/x", "http//h/x", "http://", "http:///x", "http://:80/x", "http://u@/x",
                          "http://h:0/x", "http://h:65536/x", "http://h:123456/x", "http://h:8a/x", "ht tp://h/x"}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(splitUrl(url).has_value());
  }
}

}  // namespace

}  // namespace kwoupgrade::test
