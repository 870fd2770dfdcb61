// Runs against descriptors whose names would put files outside their folders (the descriptor
// travels over plain HTTP, so anyone on the path may have written it): each is refused before
// anything is downloaded, written or deleted, and the run fails. In-tree names keep working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ini/ini.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/install/local_update.h"

namespace kwoupgrade::test {

namespace {

using testing::ElementsAre;
using testsupport::Module;
using testsupport::UpdateFixture;

// The registry record a run leaves for this descriptor; each refused case checks that it was never
// created.
const std::string kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";

// Enough "../" to climb from any staging folder of a test to the root.
std::string climbToRoot() {
  // Forty steps is more than any test folder's depth, and ".." at the root stays at the root, so
  // the surplus steps do no harm.
  std::string up;
  for (int i = 0; i < 40; ++i) up += "../";
  return up;
}

// Each case builds a descriptor with one way out of its folder and runs it in mode 1. The run must
// fail, the outside file must be unchanged, and nothing may be staged, recorded or taken over as
// the new version.
TEST(HostileDescriptorRun, PathsLeavingTheirFolderAreRefusedBeforeAnyDownload) {
  struct Case {
    std::string name;
    // Builds the descriptor's [Global] lines and modules; returns the file outside the folders
    // that must stay as it was ("" content: must not exist).
    std::function<std::pair<std::string, std::string>(UpdateFixture&, std::vector<std::string>&,
                                                       std::vector<Module>&)>
        build;
  };
  const std::vector<Case> cases = {
      {"a key climbing to an absolute path",
       [](UpdateFixture& f, std::vector<std::string>&, std::vector<Module>& modules) {
         // Dropping the leading "/" of the absolute path lets the climb land on it:
         // "/r/victim.txt" becomes "../…/r/victim.txt", which resolves to the victim from any
         // folder.
         std::string victim = f.root() + "victim.txt";
         testsupport::writeFile(victim, "victim bytes");
         modules.emplace_back(climbToRoot() + victim.substr(1), "2.0.0.5", "");
         return std::make_pair(victim, std::string("victim bytes"));
       }},
      {"a SubPath climbing out of the control folder",
       [](UpdateFixture& f, std::vector<std::string>&, std::vector<Module>& modules) {
         std::filesystem::create_directories(f.root() + "escaped");
         Module m{"alpha.dat", "2.0.0.5", ""};
         // The backslash must count as a separator here, or "..\escaped" would pass as a plain
         // folder name.
         m.subPath = "..\\escaped";
         modules.push_back(m);
         return std::make_pair(f.root() + "escaped/alpha.dat", std::string());
       }},
      {"a key whose staged path stays in the staging folder but whose target leaves",
       [](UpdateFixture& f, std::vector<std::string>&, std::vector<Module>& modules) {
         std::filesystem::create_directories(f.root() + "MyTemp/player_update");
         // Per the case name, the key's x/.. and further climbs resolve back into the staging
         // folder, so only the target path under SubPath "sub" gives the escape away.
         Module m{"x/../../../MyTemp/player_update/alpha.dat", "2.0.0.5", ""};
         m.subPath = "sub";
         modules.push_back(m);
         return std::make_pair(f.root() + "MyTemp/player_update/alpha.dat", std::string());
       }},
      {"a key with backslashes climbing out",
       [](UpdateFixture& f, std::vector<std::string>&, std::vector<Module>& modules) {
         std::filesystem::create_directories(f.root() + "escaped");
         modules.emplace_back("..\\escaped\\alpha.dat", "2.0.0.5", "");
         return std::make_pair(f.root() + "escaped/alpha.dat", std::string());
       }},
      {"a shortcut icon outside the control folder",
       [](UpdateFixture& f, std::vector<std::string>& global, std::vector<Module>& modules) {
         std::filesystem::create_directories(f.root() + "escaped");
         global.push_back("shortcutURL=http://127.0.0.1/portal");
         global.push_back("shortcutName=Box");
         // The module itself is harmless; only the shortcut icon in [Global] leaves the control
         // folder.
         global.push_back("shortcutIcon=..\\escaped\\evil.ico");
         modules.emplace_back("alpha.dat", "2.0.0.5", "");
         return std::make_pair(f.root() + "escaped/evil.ico", std::string());
       }},
      {"an empty module name",
       [](UpdateFixture& f, std::vector<std::string>&, std::vector<Module>& modules) {
         // The empty key is refused, so marker.dat from the cabinet must never appear in the
         // control folder.
         modules.emplace_back("", "2.0.0.5", "");
         return std::make_pair(f.controlFolder() + "marker.dat", std::string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    ASSERT_TRUE(f.nginx().started()) << f.nginx().error();
    // One cabinet holds every file any case could misplace; marker.dat in the staging folder would
    // show that a cabinet was unpacked.
    ASSERT_TRUE(f.makeCabinet("payload.cab", {{"alpha.dat", "payload"}, {"evil.ico", "icon"}, {"marker.dat", "m"}}));
    std::vector<std::string> global{"TotalVersion=2.0"};
    std::vector<Module> modules;
    auto [outside, before] = c.build(f, global, modules);
    // Every module points at a cabinet the server really serves, so any download that ran would
    // succeed and leave traces.
    for (Module& m : modules) m.url = f.url("payload.cab");
    f.writeDescriptor("player_update.ini", global, modules);

    EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunFailed));

    // An empty expected content means the outside file must not exist at all.
    if (before.empty()) {
      EXPECT_FALSE(testsupport::fileExists(outside)) << outside;
    } else {
      EXPECT_EQ(testsupport::readFile(outside), before);
    }
    // Nothing was downloaded or unpacked, nothing recorded, no version taken over.
    EXPECT_FALSE(testsupport::fileExists(f.stagingFolder() + "marker.dat"));
    // No module reached 100%, so no download finished.
    EXPECT_TRUE(f.site().eventsOf("DownloadProgress:100").empty());
    EXPECT_FALSE(UpdateFixture::keyExists(kLocalUpdateKey));
    // The local ini's TotalVersion stays empty: the remote version was not taken over.
    EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "");
    // With nothing recorded, UpdateLocal finds nothing to apply and returns 0.
    EXPECT_EQ(UpdateLocal(f.state(), f.state().remoteIniUrl), 0);
    EXPECT_NE(f.traceText().find("拒绝升级."), std::string::npos);
    // Even a refused run reaches the normal end-of-run trace line.
    EXPECT_NE(f.traceText().find("更新结束..."), std::string::npos);
  }
}

// Names without folders, in-tree SubPaths and in-tree key folders are installed as before.
TEST(HostileDescriptorRun, InTreeNamesStillInstall) {
  UpdateFixture f;
  ASSERT_TRUE(f.nginx().started()) << f.nginx().error();
  ASSERT_TRUE(f.makeCabinet("payload.cab", {{"alpha.dat", "payload"}, {"box.ico", "icon"}}));
  // A cabinet entry stored under a folder, "sub\beta.dat".
  ASSERT_TRUE(f.makeCabinet("nested.cab", {{"sub\\beta.dat", "nested"}}));
  Module alpha{"alpha.dat", "2.0.0.5", ""};
  alpha.subPath = "sub\\deep";
  alpha.url = f.url("payload.cab");
  // A key with a folder and the SubPath "x/.." stay in the tree, because x/.. cancels out; the
  // file is expected at x/../sub/beta.dat under the control folder.
  Module beta{"sub/beta.dat", "2.0.0.5", ""};
  beta.subPath = "x/..";
  beta.url = f.url("nested.cab");
  f.writeDescriptor("player_update.ini",
                    {"TotalVersion=2.0", "shortcutURL=http://127.0.0.1/portal", "shortcutName=Box",
                     "shortcutIcon=images\\box.ico"},
                    {alpha, beta});
  std::filesystem::create_directories(f.controlFolder() + "images");

  // The in-tree descriptor installs normally, and the checks below read each file at its target.
  EXPECT_THAT(f.run("player_update.ini", 1), ElementsAre(kRunInstalled));
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "sub/deep/alpha.dat"), "payload");
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "x/../sub/beta.dat"), "nested");
  EXPECT_EQ(testsupport::readFile(f.controlFolder() + "images/box.ico"), "icon");
  // None of these names may trip the refusal.
  EXPECT_EQ(f.traceText().find("拒绝升级."), std::string::npos);
}

}  // namespace

}  // namespace kwoupgrade::test
