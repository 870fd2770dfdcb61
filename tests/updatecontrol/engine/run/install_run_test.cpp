// Whole runs that install: a fresh product, the final status texts of mode 0, a target held
// open by another process, and the repair of a deleted file in mode 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>

#include "platform/ini/ini.h"
#include "support/child_process.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/install/local_update.h"

namespace kwoupgrade::test {

namespace {

using testsupport::Module;
using testsupport::UpdateFixture;
using testing::ElementsAre;

const std::string kVersionKey = "Software\\Firmco\\version\\player_update.ini";
const std::string kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";

std::vector<Module> twoModules() {
  Module player{"player.dll", "2.1.0.7", "player bytes v2"};
  Module skin{"skin.dat", "1.0.0.3", "skin bytes v1"};
  skin.subPath = "skin\\\\default/";
  skin.type = 1;
  return {player, skin};
}

TEST(InstallRun, FreshProductIsInstalledAndRecordsAreApplied) {
  UpdateFixture f;
  ASSERT_TRUE(f.nginx().started()) << f.nginx().error();
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.1.0.7", "ShowTask=1"}, twoModules());

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));

  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "player.dll"), "player bytes v2");
  EXPECT_EQ(testsupport::readFile(f.productFolder() + "skin/default/skin.dat"), "skin bytes v1");
  // Everything recorded was applied and the records are gone.
  EXPECT_FALSE(UpdateFixture::keyExists(kLocalUpdateKey));
  EXPECT_FALSE(UpdateFixture::keyExists(kVersionKey));
  EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "2.1.0.7");
  EXPECT_EQ(platform::ini::readString(f.localIni(), "File", "player.dll"), "2.1.0.7");
  EXPECT_EQ(platform::ini::readString(f.localIni(), "File", "skin.dat"), "1.0.0.3");
  EXPECT_NE(platform::ini::readString(f.controlFolder() + "Update_Data.ini", "LastUpdate", "player_update.ini"), "");

  // Mode 1: no final status text; one progress event per module, in [Add] order.
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("DownloadProgress:100:player.dll", "DownloadProgress:100:skin.dat",
                                                 "UpdateResult:1"));
  // The timer runs from the offer to the end; ShowTask shows the tray icon, the end removes it.
  std::vector<std::string> events = f.site().events();
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("TimerStart"), at("Tray:0:"));
  EXPECT_LT(at("Tray:0:"), at("DownloadProgress:100:player.dll"));
  EXPECT_LT(at("TimerStop"), at("UpdateResult:1"));
  EXPECT_LT(at("Tray:2:"), at("UpdateResult:1"));
  // The notifier was asked for (this fake has no window) and the run went on at once.
  EXPECT_THAT(f.site().eventsOf("Notifier:"), ElementsAre("Notifier:发现新版本，点击升级."));

  EXPECT_TRUE(f.telemetry().waitForTag("0"));
  EXPECT_THAT(f.telemetry().tags(), ElementsAre("10", "1", "0"));
  EXPECT_EQ(f.telemetry().records()[1].extra, "2.1.0.7");

  // The pause at the start and 100 ms for each file put in place; no other pause.
  EXPECT_THAT(f.clock().sleeps(), ElementsAre(1000u, 100u, 100u));
  // No temporary download is left in the staging folder; the staged files moved away.
  for (const auto& entry : std::filesystem::directory_iterator(f.stagingFolder()))
    ADD_FAILURE() << "left in the staging folder: " << entry.path();

  std::string trace = f.traceText();
  EXPECT_NE(trace.find("更新开始 local=" + f.localIni() + "; remote=" + f.url("player_update.ini") + "; mode=1..."),
            std::string::npos);
  EXPECT_NE(trace.find("local=; remote=2.1.0.7..."), std::string::npos);
  EXPECT_NE(trace.find("player.dll: to 2.1.0.7"), std::string::npos);
  EXPECT_NE(trace.find("成功下载文件skin.dat"), std::string::npos);
  EXPECT_NE(trace.find("更新结束..."), std::string::npos);
  EXPECT_TRUE(f.workerReleasedGuard());
}

// Mode 0 sends the final status text before the result; the other modes do not.
TEST(InstallRun, FinalStatusTextOnlyInSilentMode) {
  struct Case {
    int16_t mode;
    bool serverUp;
    std::vector<std::string> events;
  };
  const std::vector<Case> cases = {
      {0, true, {"DownloadProgress:100:player.dll", "SendStatus:升级完成", "UpdateResult:1"}},
      {0, false, {"SendStatus:连接服务器失败.", "SendStatus:升级失败.", "UpdateResult:0"}},
      {1, false, {"SendStatus:连接服务器失败.", "UpdateResult:0"}},
      {7, false, {"SendStatus:连接服务器失败.", "UpdateResult:0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.serverUp ? " server up" : " server down"));
    UpdateFixture f;
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "ShowTask=1"}, {{"player.dll", "2.0", "v2"}});
    std::string descriptor = c.serverUp ? "player_update.ini" : "missing.ini";
    f.run(descriptor, c.mode);
    EXPECT_EQ(f.site().pageEvents(), c.events);
    if (c.mode == 0) {
      // Silent: no offer and no tray icon beyond its removal.
      EXPECT_TRUE(f.site().eventsOf("Notifier:").empty());
      EXPECT_THAT(f.site().eventsOf("Tray:"), ElementsAre("Tray:2:"));
    }
    if (!c.serverUp) {
      // Five attempts ten seconds apart, on the virtual clock.
      EXPECT_THAT(f.clock().sleeps(), ElementsAre(1000u, 10000u, 10000u, 10000u, 10000u, 10000u));
      EXPECT_THAT(f.telemetry().tags(), ElementsAre("10"));
      // The progress timer never started.
      EXPECT_TRUE(f.site().eventsOf("Timer").empty());
    }
  }
}

// A target held open by another process keeps every file staged: result 2, or 4 when the
// descriptor says force; the records stay until an UpdateLocal after the holder has gone.
TEST(InstallRun, TargetInUseLeavesTheProductRecorded) {
  for (int force : {0, 1}) {
    SCOPED_TRACE("force=" + std::to_string(force));
    UpdateFixture f;
    testsupport::writeFile(f.controlFolder() + "player.dll", "old player");
    std::string target = f.controlFolder() + "player.dll";
    testsupport::ForkedChild holder([&] { return ::open(target.c_str(), O_RDONLY) >= 0; });
    ASSERT_TRUE(holder.ready());
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "force=" + std::to_string(force), "Must=1"},
                      twoModules());

    long expected = force ? kRunRestartNeededForced : kRunRestartNeeded;
    EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(expected));

    // The restart question was asked (Must, interactive) and answered No.
    EXPECT_THAT(f.site().eventsOf("MessageBox:"),
                ElementsAre("MessageBox:发现新版本，需要重启客户端完成升级，是否重启？|Veltra 网络电视"));
    EXPECT_TRUE(f.site().eventsOf("KillPlayer").empty());
    EXPECT_EQ(testsupport::readFile(target), "old player");
    EXPECT_EQ(UpdateFixture::readRegistryText(kLocalUpdateKey, target), f.stagingFolder() + "player.dll");
    EXPECT_EQ(UpdateFixture::readRegistryText(kVersionKey, "TotalVersion"), "2.0");
    EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "");
    EXPECT_NE(f.traceText().find("Open Failed " + target), std::string::npos);
    EXPECT_NE(f.traceText().find("升级成功,但是需要重启程序才能生效"), std::string::npos);

    holder.exitNormally();
    EXPECT_EQ(UpdateLocal(f.state(), f.state().remoteIniUrl), 1);
    EXPECT_EQ(testsupport::readFile(target), "player bytes v2");
    EXPECT_EQ(testsupport::readFile(f.productFolder() + "skin/default/skin.dat"), "skin bytes v1");
    EXPECT_FALSE(UpdateFixture::keyExists(kLocalUpdateKey));
    EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "2.0");
  }
}

// Answering Yes to the restart question stops the hosting program, installs and starts it
// again: result 1.
TEST(InstallRun, RestartAnsweredYesInstalls) {
  UpdateFixture f;
  std::string target = f.controlFolder() + "player.dll";
  testsupport::writeFile(target, "old player");
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "Must=1"}, {{"player.dll", "2.0", "new player"}});
  f.site().restartAnswer = ControlSite::Answer::Yes;
  // The holder ends when the site is asked to stop the hosting program, as KillVeltraPlayer would.
  auto holder = std::make_shared<testsupport::ForkedChild>([&] { return ::open(target.c_str(), O_RDONLY) >= 0; });
  ASSERT_TRUE(holder->ready());
  f.site().onEvent = [holder](const std::string& e) {
    if (e == "KillPlayer") holder->kill();
  };
  f.state().parentFullPathName = "/bin/true";

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_EQ(testsupport::readFile(target), "new player");
  EXPECT_NE(f.traceText().find("StartProgram /bin/true"), std::string::npos);
  f.site().onEvent = nullptr;
}

// Yes to the restart question without a hosting program to restart (SetParentFullPathName never
// called): nothing is stopped or installed, the files stay staged for the next start: result 2.
TEST(InstallRun, RestartAnsweredYesWithoutAParentProgramLeavesTheFilesStaged) {
  UpdateFixture f;
  std::string target = f.controlFolder() + "player.dll";
  testsupport::writeFile(target, "old player");
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "Must=1"}, {{"player.dll", "2.0", "new player"}});
  f.site().restartAnswer = ControlSite::Answer::Yes;
  testsupport::ForkedChild holder([&] { return ::open(target.c_str(), O_RDONLY) >= 0; });
  ASSERT_TRUE(holder.ready());
  ASSERT_EQ(f.state().parentFullPathName, "");

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunRestartNeeded));
  EXPECT_THAT(f.site().eventsOf("MessageBox:"), testing::SizeIs(1));
  EXPECT_TRUE(f.site().eventsOf("KillPlayer").empty());
  EXPECT_EQ(testsupport::readFile(target), "old player");
  EXPECT_EQ(UpdateFixture::readRegistryText(kLocalUpdateKey, target), f.stagingFolder() + "player.dll");
  EXPECT_EQ(f.traceText().find("StartProgram"), std::string::npos);
  holder.exitNormally();
}

// Mode 1 repairs a deleted file at equal versions; other modes find nothing to do.
TEST(InstallRun, RepairOfAMissingFileInModeOne) {
  for (int16_t mode : {1, 2}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    UpdateFixture f;
    f.setLocalVersion("2.0");
    // skin.dat is installed at the right version, player.dll was deleted.
    std::filesystem::create_directories(f.productFolder() + "skin/default");
    testsupport::writeFile(f.productFolder() + "skin/default/skin.dat", "skin bytes v1");
    platform::ini::writeString(f.localIni(), "File", "skin.dat", "1.0.0.3");
    platform::ini::writeString(f.localIni(), "File", "player.dll", "2.1.0.7");
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, twoModules());

    std::vector<long> results = f.run("player_update.ini", mode);
    if (mode == 1) {
      EXPECT_THAT(results, ElementsAre(kRunInstalled));
      EXPECT_EQ(testsupport::readFile(f.controlFolder() + "player.dll"), "player bytes v2");
      // Only the missing file was fetched.
      EXPECT_THAT(f.site().eventsOf("DownloadProgress:"), ElementsAre("DownloadProgress:100:player.dll"));
      EXPECT_NE(f.traceText().find("lost file " + f.controlFolder() + "player.dll"), std::string::npos);
    } else {
      EXPECT_THAT(results, ElementsAre(kRunNothingToDo));
      EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "player.dll"));
    }
  }
}

// A newer product version without any module still records and applies the version.
TEST(InstallRun, EmptyAddSectionStillInstallsTheProductVersion) {
  UpdateFixture f;
  f.setLocalVersion("1.0");
  f.writeDescriptor("player_update.ini", {"TotalVersion=1.1"}, {});
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("UpdateResult:1"));
  EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "1.1");
  EXPECT_FALSE(UpdateFixture::keyExists(kVersionKey));
}

// The run takes the local descriptor path with '\' turned into '/', before it reads it.
TEST(InstallRun, BackslashesInTheLocalPathBecomeSlashes) {
  UpdateFixture f;
  f.setLocalVersion("2.0");
  testsupport::writeFile(f.controlFolder() + "player.dll", "installed");
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {{"player.dll", "2.0", "bytes"}});
  f.prepare("player_update.ini", 1);
  std::string windowsStyle = f.localIni();
  std::replace(windowsStyle.begin(), windowsStyle.end(), '/', '\\');
  f.state().localIniPath = windowsStyle;
  f.startRun();
  ASSERT_TRUE(f.waitForRun());
  EXPECT_EQ(f.state().localIniPath, f.localIni());
  EXPECT_THAT(f.site().pageEvents(), ElementsAre("UpdateResult:3"));
}

}  // namespace

}  // namespace kwoupgrade::test
