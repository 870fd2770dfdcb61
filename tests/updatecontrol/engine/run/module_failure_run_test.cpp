// Whole runs whose module fetch fails: a download that fails all five attempts, a damaged
// package, a URL that does not name a cabinet. The first failure ends the loop; the shortcut
// step still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ini/ini.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"

namespace kwoupgrade::test {

namespace {

using testsupport::Module;
using testsupport::UpdateFixture;
using testing::ElementsAre;

const std::string kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";

struct FailureCase {
  std::string name;
  std::vector<std::string> statuses;  // SendStatus texts in mode 1
  std::vector<std::string> tags;
  std::string trace;  // a line the failure writes ("" for none)
  std::vector<uint32_t> sleeps;  // the last is the icon's move
};

TEST(ModuleFailureRun, FirstFailingModuleEndsTheLoop) {
  const std::vector<FailureCase> cases = {
      {"download", {"SendStatus:下载模块失败:b.dll"}, {"10", "1", "4-b.dll"}, "failed,try again.", {1000, 10000, 10000, 10000, 10000, 10000, 100}},
      {"package", {"SendStatus:解压模块失败:b.dll"}, {"10", "1", "5-b.dll"}, "下载文件b.dll失败@解压模块失败:b.dll", {1000, 100}},
      {"not a cabinet", {}, {"10", "1"}, "", {1000, 100}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    Module a{"a.dll", "2.0", "module a"};
    Module b{"b.dll", "2.0", "module b"};
    Module last{"z.dll", "2.0", "module z"};
    if (c.name == "download") b.url = f.url("no/such.cab");
    if (c.name == "package") {
      b.url = f.url("broken.cab");
      testsupport::writeFile(f.webRoot() + "broken.cab", "MSCF this is not a cabinet at all");
    }
    if (c.name == "not a cabinet") {
      b.url = f.url("b.zip");
      ASSERT_TRUE(f.makeCabinet("b.zip", {{"b.dll", "module b"}}));
    }
    // The shortcut step runs after a failed module; its icon comes from the staging folder.
    Module icon{"box.ico", "1.0", "icon bytes"};
    f.writeDescriptor("player_update.ini",
                      {"TotalVersion=2.0", "shortcutURL=http://portal.example/", "shortcutName=Game Box",
                       "shortcutIcon=images\\box.ico"},
                      {icon, a, b, last});
    std::filesystem::create_directories(f.controlFolder() + "images");

    EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunFailed));

    std::vector<std::string> expected = {"DownloadProgress:100:box.ico", "DownloadProgress:100:a.dll"};
    expected.insert(expected.end(), c.statuses.begin(), c.statuses.end());
    expected.push_back("DownloadProgress:-1:b.dll");
    expected.push_back("UpdateResult:0");
    EXPECT_EQ(f.site().pageEvents(), expected);
    EXPECT_EQ(f.telemetry().tags(), c.tags);
    if (!c.trace.empty()) {
      EXPECT_NE(f.traceText().find(c.trace), std::string::npos);
    }
    EXPECT_EQ(f.clock().sleeps(), c.sleeps);
    if (c.name == "download") {
      EXPECT_EQ(f.telemetry().records()[2].extra, "2.0");
    }

    // Nothing was installed or recorded; what was fetched stays staged.
    EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "a.dll"));
    EXPECT_TRUE(testsupport::fileExists(f.stagingFolder() + "a.dll"));
    EXPECT_FALSE(testsupport::fileExists(f.stagingFolder() + "z.dll"));
    EXPECT_FALSE(UpdateFixture::keyExists(kLocalUpdateKey));
    // The shortcut, with the icon moved from the staging folder into the control folder.
    EXPECT_EQ(testsupport::readFile(f.controlFolder() + "images/box.ico"), "icon bytes");
    std::string shortcut = testsupport::readFile(f.desktopFolder() + "Game Box.url");
    EXPECT_NE(shortcut.find("URL=http://portal.example/"), std::string::npos);
    EXPECT_NE(shortcut.find("IconFile=" + f.controlFolder() + "images/box.ico"), std::string::npos);
    // No temporary download is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(f.stagingFolder()))
      EXPECT_EQ(entry.path().filename().string().rfind("~", 0), std::string::npos) << entry.path();
  }
}

// The shortcut is skipped when the icon it names does not exist; without an icon it is made.
TEST(ModuleFailureRun, ShortcutNeedsItsIcon) {
  for (bool withIcon : {true, false}) {
    SCOPED_TRACE(withIcon ? "missing icon" : "no icon");
    UpdateFixture f;
    std::vector<std::string> global = {"TotalVersion=2.0", "shortcutURL=http://portal.example/", "shortcutName=Box"};
    if (withIcon) global.push_back("shortcutIcon=box.ico");
    f.writeDescriptor("player_update.ini", global, {{"a.dll", "2.0", "a"}});
    EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
    EXPECT_EQ(testsupport::fileExists(f.desktopFolder() + "Box.url"), !withIcon);
  }
}

// Modules are fetched only when their versions differ: an installed file newer than the
// server's is fetched again, an equal one is skipped silently; a package's other members are
// staged but only the named file is installed.
TEST(ModuleFailureRun, OnlyChangedModulesAreFetched) {
  UpdateFixture f;
  f.setLocalVersion("1.0");
  testsupport::writeFile(f.controlFolder() + "newer.dll", "installed newer");
  testsupport::writeFile(f.controlFolder() + "same.dll", "installed same");
  platform::ini::writeString(f.localIni(), "File", "newer.dll", "9.0");
  platform::ini::writeString(f.localIni(), "File", "same.dll", "2.0");
  Module newer{"newer.dll", "2.0", "server newer"};
  Module same{"same.dll", "2.0", "server same"};
  Module empty{"nothing.dll", "0.0.0.0", "never fetched"};
  newer.extraMembers = {{"readme.txt", "read me"}, {"data/extra.bin", "extra"}};
  f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {newer, same, empty});

  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_THAT(f.site().eventsOf("DownloadProgress:"), ElementsAre("DownloadProgress:100:newer.dll"));
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "newer.dll"), "server newer");
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "same.dll"), "installed same");
  EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "nothing.dll"));
  EXPECT_EQ(testsupport::readFile(f.stagingFolder() + "readme.txt"), "read me");
  EXPECT_EQ(testsupport::readFile(f.stagingFolder() + "data/extra.bin"), "extra");
  EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "readme.txt"));
  EXPECT_EQ(f.state().installList.size(), 1u);
  EXPECT_NE(f.traceText().find("newer.dll:9.0 to 2.0"), std::string::npos);
}

}  // namespace

}  // namespace kwoupgrade::test
