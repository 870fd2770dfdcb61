// Whole runs that end at the version decisions: nothing newer, a missing server version, a
// MinVersion above the installed one, the test channel and the registry version of the 48 hours
// after a recorded installation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ini/ini.h"
#include "support/scripted_http_server.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"

namespace kwoupgrade::test {

namespace {

using testsupport::Module;
using testsupport::UpdateFixture;
using testing::ElementsAre;

TEST(VersionRun, NothingNewerEndsWithThree) {
  struct Case {
    std::string local, remote;
    int16_t mode;
    std::vector<std::string> events;
    std::string trace;
  };
  const std::vector<Case> cases = {
      {"2.0", "2.0.0.0", 1, {"UpdateResult:3"}, "local=2.0; remote=2.0.0.0..."},
      {"2.0", "2.0", 0, {"SendStatus:没有发现新版本.", "UpdateResult:3"}, "local=2.0; remote=2.0..."},
      {"2.10", "2.9", 1, {"UpdateResult:3"}, "本地版本(2.10)比服务器版本(2.9)新,不进行升级."},
      {"3.0", "2.9", 0, {"SendStatus:本地版本比服务器版本新,不进行升级.", "UpdateResult:3"},
       "本地版本(3.0)比服务器版本(2.9)新,不进行升级."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.local + " vs " + c.remote + " mode " + std::to_string(c.mode));
    UpdateFixture f;
    f.setLocalVersion(c.local);
    testsupport::writeFile(f.controlFolder() + "player.dll", "installed");  // nothing to repair
    f.writeDescriptor("player_update.ini", {"TotalVersion=" + c.remote, "shortcutURL=http://x/", "shortcutName=Box"},
                      {{"player.dll", c.remote, "bytes"}});
    f.run("player_update.ini", c.mode);
    EXPECT_EQ(f.site().pageEvents(), c.events);
    EXPECT_NE(f.traceText().find(c.trace), std::string::npos);
    EXPECT_THAT(f.telemetry().tags(), ElementsAre("10"));
    // Neither the timer nor the shortcut step: result 3 goes straight to the end.
    EXPECT_TRUE(f.site().eventsOf("Timer").empty());
    EXPECT_FALSE(testsupport::fileExists(f.desktopFolder() + "Box.url"));
    // The descriptor copy is deleted at the end.
    EXPECT_TRUE(std::filesystem::is_empty(f.stagingFolder()));
  }
}

TEST(VersionRun, DescriptorWithoutTotalVersionFails) {
  for (int16_t mode : {0, 1}) {
    UpdateFixture f;
    f.writeDescriptor("player_update.ini", {"ShowTask=1"}, {{"player.dll", "1.0", "bytes"}});
    EXPECT_THAT(f.run("player_update.ini", mode), ElementsAre(kRunFailed));
    if (mode == 0)
      EXPECT_THAT(f.site().pageEvents(),
                  ElementsAre("SendStatus:获取服务器版本失败.", "SendStatus:升级失败.", "UpdateResult:0"));
    else
      EXPECT_THAT(f.site().pageEvents(), ElementsAre("SendStatus:获取服务器版本失败.", "UpdateResult:0"));
    EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "2"));
    EXPECT_EQ(f.telemetry().records()[1].extra, "");
  }
}

// A MinVersion above the installed version ends the run without installing anything, and the
// page still hears the end: result 0 (with the failure text in mode 0); the guard is released.
TEST(VersionRun, MinVersionAboveTheInstalledVersionFailsTheRun) {
  UpdateFixture f;
  f.setLocalVersion("1.0");
  f.writeDescriptor("player_update.ini", {"TotalVersion=3.0", "MinVersion=2.0", "shortcutURL=http://x/",
                                          "shortcutName=Box"},
                    {{"player.dll", "3.0", "bytes"}});
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunFailed));
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("UpdateResult:0"));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10"));
  EXPECT_TRUE(f.workerReleasedGuard());
  EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "player.dll"));
  EXPECT_EQ(f.traceText().find("local=1.0"), std::string::npos);
  EXPECT_NE(f.traceText().find("本地版本(1.0)低于最低版本(2.0),不进行升级."), std::string::npos);
  EXPECT_NE(f.traceText().find("更新结束..."), std::string::npos);

  f.site().clear();
  EXPECT_THAT(f.run("player_update.ini", 0), ElementsAre(kRunFailed));
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("SendStatus:升级失败.", "UpdateResult:0"));

  // MinVersion equal to the installed version lets the run go on.
  f.site().clear();
  f.writeDescriptor("player_update.ini", {"TotalVersion=3.0", "MinVersion=1.0.0.0"}, {{"player.dll", "3.0", "bytes"}});
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
}

// The test channel: a descriptor naming this installation sends the run to its TestURL once;
// the test descriptor is used even when it names itself again.
TEST(VersionRun, TestChannelIsFollowedOnce) {
  UpdateFixture f;
  UpdateFixture::writeRegistryText("Software\\Veltra\\KwoPlayer_2008", "InstallName", "tester*build7");
  testsupport::ScriptedHttpServer testServer;
  std::string testUrl = testServer.url("/test/player_update.ini");
  std::string testDescriptor = "[Global]\r\nTotalVersion=5.0\r\nTestInstallName=tester\r\nTestURL=" + testUrl +
                               "\r\n[Add]\r\nplayer.dll=5.0\r\n[player.dll]\r\nUrl=" + f.url("player.dll.cab") + "\r\n";
  testServer.expect(testsupport::ServerScript().send(
      testsupport::httpResponse("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(testDescriptor.size())},
                                testDescriptor)));
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "TestInstallName=tester", "TestURL=" + testUrl},
                    {{"player.dll", "5.0", "test build"}});

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_EQ(testServer.connections(), 1u);
  EXPECT_EQ(f.state().remoteIniUrl, testUrl);
  EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "5.0");
  EXPECT_TRUE(f.telemetry().waitForTag("0"));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1", "0"));
  EXPECT_EQ(f.telemetry().records()[1].extra, "5.0");
}

TEST(VersionRun, TestChannelNeedsTheExactInstallationName) {
  UpdateFixture f;
  UpdateFixture::writeRegistryText("Software\\Veltra\\KwoPlayer_2008", "InstallName", "Tester");
  f.writeDescriptor("player_update.ini",
                    {"TotalVersion=2.0", "TestInstallName=tester", "TestURL=" + f.url("nowhere.ini")},
                    {{"player.dll", "2.0", "release build"}});
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "player.dll"), "release build");
}

// Within 48 hours of a recorded installation an interactive run takes the product version from
// the registry's version key; outside that window, or in mode 0, from the local descriptor.
TEST(VersionRun, RegistryVersionOfTheLast48Hours) {
  struct Case {
    int64_t ageSeconds;  // now - LastUpdate when the run decides; negative: LastUpdate in the future
    int16_t mode;
    bool lastUpdateWritten;
    long result;
  };
  const std::vector<Case> cases = {
      {3600, 1, true, kRunNothingToDo},    {172799, 3, true, kRunNothingToDo}, {172800, 1, true, kRunInstalled},
      {3600, 0, true, kRunInstalled},      {-60, 1, true, kRunInstalled},      {0, 1, false, kRunInstalled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("age " + std::to_string(c.ageSeconds) + " mode " + std::to_string(c.mode));
    UpdateFixture f;
    f.setLocalVersion("1.0");
    UpdateFixture::writeRegistryText("Software\\Firmco\\version\\player_update.ini", "TotalVersion", "2.0");
    if (c.lastUpdateWritten) {
      // The run decides after its start pause, which moves the virtual clock.
      int64_t lastUpdate = f.clock().unixTime() + kRunStartPauseMs / 1000 - c.ageSeconds;
      platform::ini::writeString(f.controlFolder() + "Update_Data.ini", "LastUpdate", "player_update.ini",
                                 std::to_string(lastUpdate));
    }
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {{"player.dll", "2.0", "bytes"}});
    EXPECT_THAT(f.run("player_update.ini", c.mode), ElementsAre(c.result));
    bool usedRegistry = f.traceText().find("获取注册表版本号2.0成功") != std::string::npos;
    EXPECT_EQ(usedRegistry, c.result == kRunNothingToDo);
  }
}

// The registry version also cancels the repair of a missing file.
TEST(VersionRun, RegistryVersionForgetsAMissingFile) {
  UpdateFixture f;
  f.setLocalVersion("2.0");
  UpdateFixture::writeRegistryText("Software\\Firmco\\version\\player_update.ini", "TotalVersion", "2.0");
  platform::ini::writeString(f.controlFolder() + "Update_Data.ini", "LastUpdate", "player_update.ini",
                             std::to_string(f.clock().unixTime() - 10));
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {{"player.dll", "2.0", "bytes"}});
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunNothingToDo));
  EXPECT_NE(f.traceText().find("lost file"), std::string::npos);
  EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "player.dll"));
}

}  // namespace

}  // namespace kwoupgrade::test
