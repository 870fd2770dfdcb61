// Which documents may create components: origins as plumo.conf lists them and as documents
// carry them, compared after normalisation, and the lookalikes that must not pass.
#include <gtest/gtest.h>

#include "gamebox/core/box_config.h"
#include "gamebox/core/scripting_origins.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

TEST(ScriptingOrigins, DocumentsAreComparedByTheirNormalisedOrigin) {
  const std::vector<std::string> allowed = ParseOrigins("http://Portal.Test:80, https://secure.test:8443,http://127.0.0.1:8080");
  ASSERT_EQ(allowed, (std::vector<std::string>{"http://portal.test", "https://secure.test:8443", "http://127.0.0.1:8080"}));
  struct Case {
    const char* document;
    bool allowed;
  } cases[] = {
      {"http://portal.test/box/update.html", true},
      {"HTTP://PORTAL.TEST:80/box/?q=1#top", true},
      {"https://secure.test:8443/x", true},
      {"http://127.0.0.1:8080/box/", true},
      {"https://portal.test/box/", false},          // another scheme is another origin
      {"http://portal.test:8080/", false},          // another port
      {"http://secure.test:8443/", false},
      {"http://portal.test.evil.test/", false},     // the allowed name as a prefix
      {"http://evil.test/portal.test/", false},     // ... in the path
      {"http://portal.test@evil.test/", false},     // ... as user information
      {"http://evil.test/?http://portal.test", false},
      {"http://127.0.0.1:8081/", false},
      {"file:///opt/plumo/leftview/top.html", false},  // no host, no origin
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OriginAllowed(allowed, c.document), c.allowed) << c.document;
}

TEST(ScriptingOrigins, ListEntriesThatAreNoOriginAreLeftOutAndNamed) {
  std::vector<std::string> rejected;
  auto origins = ParseOrigins(" http://a.test , ,http://b.test/path,file:///x,http://[::1]:8080,http://a.test/", &rejected);
  EXPECT_EQ(origins, (std::vector<std::string>{"http://a.test", "http://[::1]:8080"}));
  EXPECT_EQ(rejected, (std::vector<std::string>{"http://b.test/path", "file:///x"}));
  EXPECT_TRUE(OriginAllowed(origins, "http://[::1]:8080/box/"));
}

TEST(ScriptingOrigins, ConfigDefaultsToThePortalAndAnEmptyKeyAllowsNoPage) {
  testsupport::TempDir dir;
  const std::string path = dir.file("plumo.conf");
  struct Case {
    const char* text;
    std::vector<std::string> origins;
  } cases[] = {
      {"", {"http://127.0.0.1:8080"}},
      {"[portal]\nbase=https://games.test/portal/\n", {"https://games.test"}},
      {"[portal]\nbase=https://games.test/\n[scripting]\norigins=http://a.test,https://b.test:444\n",
       {"http://a.test", "https://b.test:444"}},
      {"[scripting]\norigins=\n", {}},
  };
  for (const auto& c : cases) {
    testsupport::writeFile(path, c.text);
    EXPECT_EQ(ReadBoxConfig(path).scriptingOrigins, c.origins) << c.text;
  }
}

TEST(ScriptingOrigins, AnEntryCutByTheValueLimitIsDropped) {
  testsupport::TempDir dir;
  const std::string path = dir.file("plumo.conf");
  // 259 characters reach into the last entry: "http://portal.test" would be read as a shorter host.
  std::string list = "http://a.test";
  while (list.size() < 250) list += ",http://a.test";
  list += ",http://portal.test";
  testsupport::writeFile(path, "[scripting]\norigins=" + list + "\n");
  auto origins = ReadBoxConfig(path).scriptingOrigins;
  EXPECT_EQ(origins, (std::vector<std::string>{"http://a.test"}));
}

}  // namespace
}  // namespace plumo::test
