// CheckNewVersion: status events in order before it returns, the test channel followed once,
// and no temporary file left in the system's temporary folder on any path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/ini/ini.h"
#include "support/scripted_http_server.h"
#include "support/signing_key.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/version_query.h"

namespace kwoupgrade::test {

namespace {

using testsupport::ScriptedHttpServer;
using testsupport::ServerScript;
using testsupport::UpdateFixture;
using testing::ElementsAre;

// The system's temporary folder moved into the test's own folder.
class QueryTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    f_.nginx();  // its private folders are made in the real temporary folder
    tmp_ = f_.root() + "tmp/";
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  std::string query(const std::string& url, int16_t mode = 3) {
    return CheckNewVersion(f_.state(), "unused.ini", url, mode,
                           [&](const std::string& status) { statuses_.push_back(status); });
  }
  bool tmpIsEmpty() const {
    for (const auto& entry : std::filesystem::directory_iterator(tmp_)) ADD_FAILURE() << "left: " << entry.path();
    return std::filesystem::is_empty(tmp_);
  }

  static ServerScript descriptor(const std::string& text) {
    return ServerScript().send(
        testsupport::httpResponse("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(text.size())}, text));
  }

  UpdateFixture f_;
  std::string tmp_;
  std::vector<std::string> statuses_;

 private:
  std::string oldTmp_;
  bool hadTmp_ = false;
};

TEST_F(QueryTest, ReturnsTheServersTotalVersion) {
  testsupport::writeFile(f_.webRoot() + "player_update.ini", "[Global]\r\nTotalVersion=2.1.0.7\r\n");
  f_.state().mode = 1;
  EXPECT_EQ(query(f_.url("player_update.ini"), 0), "2.1.0.7");
  EXPECT_THAT(statuses_, ElementsAre("正在查询最新版本信息...", "查询最新版本信息成功"));
  EXPECT_EQ(f_.state().mode, 0);
  EXPECT_TRUE(tmpIsEmpty());
  // No telemetry, no page events through the hand-off.
  EXPECT_TRUE(f_.telemetry().tags().empty());
  EXPECT_TRUE(f_.site().events().empty());
}

TEST_F(QueryTest, DescriptorWithoutVersionGivesEmptyText) {
  testsupport::writeFile(f_.webRoot() + "player_update.ini", "[Add]\r\na.dll=1.0\r\n");
  EXPECT_EQ(query(f_.url("player_update.ini")), "");
  EXPECT_THAT(statuses_, ElementsAre("正在查询最新版本信息...", "查询最新版本信息成功"));
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(QueryTest, FailedDownloadReportsConnectionFailure) {
  EXPECT_EQ(query(f_.url("missing.ini"), 2), "");
  EXPECT_THAT(statuses_, ElementsAre("正在查询最新版本信息...", "连接服务器失败."));
  EXPECT_THAT(f_.clock().sleeps(), ElementsAre(10000u, 10000u, 10000u, 10000u, 10000u));
  EXPECT_EQ(f_.state().mode, 2);
  EXPECT_TRUE(tmpIsEmpty());
}

// The first descriptor names this installation: the query follows TestURL, once, even though
// the test descriptor names itself again; both copies are removed.
TEST_F(QueryTest, TestChannelIsFollowedOnce) {
  UpdateFixture::writeRegistryText("Software\\Veltra\\KwoPlayer_2008", "InstallName", "tester");
  ScriptedHttpServer server;
  std::string testUrl = server.url("/test.ini");
  server.expect(descriptor("[Global]\r\nTotalVersion=9.0\r\nTestInstallName=tester\r\nTestURL=" + testUrl + "\r\n"));
  testsupport::writeFile(f_.webRoot() + "player_update.ini",
                         "[Global]\r\nTotalVersion=2.0\r\nTestInstallName=tester\r\nTestURL=" + testUrl + "\r\n");
  EXPECT_EQ(query(f_.url("player_update.ini")), "9.0");
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_THAT(statuses_, ElementsAre("正在查询最新版本信息...", "查询最新版本信息成功"));
  EXPECT_TRUE(tmpIsEmpty());
}

TEST_F(QueryTest, FailedTestDescriptorFailsTheQuery) {
  UpdateFixture::writeRegistryText("Software\\Veltra\\KwoPlayer_2008", "InstallName", "tester");
  testsupport::writeFile(f_.webRoot() + "player_update.ini",
                         "[Global]\r\nTotalVersion=2.0\r\nTestInstallName=tester\r\nTestURL=" +
                             f_.url("missing-test.ini") + "\r\n");
  EXPECT_EQ(query(f_.url("player_update.ini")), "");
  EXPECT_THAT(statuses_, ElementsAre("正在查询最新版本信息...", "连接服务器失败."));
  EXPECT_TRUE(tmpIsEmpty());
}

// Under a publisher's key the query believes a descriptor only with its valid signature: any
// other gives "" as a descriptor that did not download does, with the cause in the trace, and
// the downloaded signature is removed like the descriptor copy.
TEST_F(QueryTest, UnderAKeyOnlyASignedDescriptorCounts) {
  struct Case {
    const char* name;
    std::function<void(const std::string& descriptor)> serve;
    std::string version;
    std::string trace;
  };
  testsupport::SigningKey publisher;
  const std::vector<Case> cases = {
      {"signed", [&](const std::string& d) { publisher.signFile(d); }, "2.1.0.7", ""},
      {"changed after signing",
       [&](const std::string& d) {
         publisher.signFile(d);
         testsupport::writeFile(d, "[Global]\r\nTotalVersion=2.1.0.8\r\n");
       },
       "", "签名不符"},
      {"signed with another key", [&](const std::string& d) { testsupport::SigningKey().signFile(d); }, "", "签名不符"},
      {"unsigned", [&](const std::string&) {}, "", "没有签名"},
  };
  // The page's control has no run's folder: the one of its own file, here the fixture's.
  f_.state().controlFolder = f_.controlFolder();
  ASSERT_TRUE(platform::ini::writeString(f_.controlFolder() + "KwoUpgrade.conf", "Integrity", "PublicKey",
                                         publisher.publicKeyText()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    statuses_.clear();
    const std::string descriptor = f_.webRoot() + "player_update.ini";
    std::filesystem::remove(descriptor + ".sig");
    testsupport::writeFile(descriptor, "[Global]\r\nTotalVersion=2.1.0.7\r\n");
    c.serve(descriptor);
    EXPECT_EQ(query(f_.url("player_update.ini")), c.version);
    EXPECT_THAT(statuses_,
                ElementsAre("正在查询最新版本信息...", c.version.empty() ? "连接服务器失败." : "查询最新版本信息成功"));
    if (!c.trace.empty()) {
      EXPECT_NE(f_.traceText().find("拒绝描述文件" + f_.url("player_update.ini") + ": " + c.trace), std::string::npos)
          << f_.traceText();
    }
    EXPECT_TRUE(tmpIsEmpty());
  }
}

}  // namespace

}  // namespace kwoupgrade::test
