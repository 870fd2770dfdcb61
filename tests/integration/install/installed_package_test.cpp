// The Debian package as a machine gets it: dpkg installs it in a scratch copy of the root, its
// maintainer scripts register the update control at its installed path and take the
// registration away again, the installed kwohost creates the control by its ProgID (also for a
// user without rights to the store), and the installed plumo runs for an ordinary user from
// /usr/games with its pages, lists and downloads in the user's folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/scratch_root.h"
#include "support/temp_dir.h"
#include "support/update_fixture.h"
#include "support/x_server.h"

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::readLines;
using testsupport::ScratchRoot;
using testsupport::writeFile;

constexpr const char* kControl = "/usr/lib/kwoupgrade/KwoUpgrade.ocx";
constexpr const char* kInprocServer = R"(HKCR\CLSID\{9B27C20D-1414-49A2-84C6-14AD5F3C779A}\InprocServer32)";
constexpr const char* kPackageInside = "/tmp/plumo.deb";

// The package cpack made from this build (the fixture case integration/install/package).
std::string builtPackage() {
  const std::string prefix = std::string("plumo_") + KWO_TEST_PACKAGE_VERSION + "_";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(KWO_TEST_PACKAGE_DIR, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".deb")) return e.path().string();
  }
  return {};
}

std::string describe(const ProgramRun& r) {
  return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (killed after its time limit)" : "") +
         "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

class InstalledPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    package_ = builtPackage();
    ASSERT_FALSE(package_.empty()) << "no package in " << KWO_TEST_PACKAGE_DIR
                                   << " (the case integration/install/package makes it)";
  }

  // A scratch root with the package installed by dpkg, as "apt install ./plumo.deb" would.
  void install(std::vector<std::string> binds = {}) {
    scratch_ = std::make_unique<ScratchRoot>(std::move(binds));
    if (!scratch_->ok()) GTEST_SKIP() << scratch_->skipReason();
    scratch_->copyIn(package_, kPackageInside);
    scratch_->copyIn(std::string(INSTALL_SCRIPTS_DIR) + "create_control.js", "/tmp/create_control.js");
    // The manual page index is not what is tested here, and rebuilding it takes long.
    inside("rm -f /var/lib/man-db/auto-update");
    ProgramRun r = inside(std::string("dpkg -i ") + kPackageInside);
    ASSERT_EQ(r.exitCode, 0) << describe(r);
  }

  ProgramRun inside(const std::string& script) { return scratch_->run(script); }

  // What the registry store says the control's module is; "" when the class is not registered.
  std::string registeredModule() {
    ProgramRun r = inside(std::string("kwoadm reg query '") + kInprocServer + "' --value ''");
    return r.exitCode == 0 ? r.out : "";
  }

  std::string package_;
  std::unique_ptr<ScratchRoot> scratch_;
};

TEST_F(InstalledPackage, DescribesItselfAsLintianAndDpkgWantIt) {
  ProgramRun fields = testsupport::runProgram(
      {"dpkg-deb", "--field", package_, "Package", "Version", "Section", "Maintainer", "Depends"});
  ASSERT_EQ(fields.exitCode, 0) << describe(fields);
  EXPECT_NE(fields.out.find("Package: plumo\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find(std::string("Version: ") + KWO_TEST_PACKAGE_VERSION + "\n"), std::string::npos);
  EXPECT_NE(fields.out.find("Section: games\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Maintainer: "), std::string::npos) << fields.out;
  // dpkg-shlibdeps found what the programs link.
  for (const char* library : {"libwebkit2gtk-4.1-0", "libgtk-3-0", "libsqlite3-0", "libmspack0", "libxml2"})
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " missing from\n" << fields.out;

  if (testsupport::findInPath("lintian").empty()) GTEST_SKIP() << "lintian is not installed (scripts/bootstrap)";
  ProgramRun lint = testsupport::runProgram({"lintian", "--fail-on", "error", package_}, {}, std::chrono::minutes(3));
  EXPECT_EQ(lint.exitCode, 0) << describe(lint);
}

TEST_F(InstalledPackage, PutsEveryFileInItsPlaceAndRegistersTheControlThere) {
  install();
  if (IsSkipped()) return;
  ProgramRun files = inside("dpkg -L plumo");
  ASSERT_EQ(files.exitCode, 0) << describe(files);
  for (const char* path :
       {"/usr/games/plumo", "/usr/bin/kwoadm", "/usr/bin/kwohost", kControl, "/usr/lib/kwoupgrade/KwoUpgrade.conf",
        "/usr/lib/kwoupgrade/kworestart", "/usr/lib/plumo/web-extensions/libplumo_web_extension.so",
        "/usr/lib/plumo/plumo.conf", "/usr/share/plumo/leftview/leftbak.html", "/usr/share/plumo/leftview/top.html",
        "/usr/share/plumo/leftview/gamefavorites.xml", "/usr/share/plumo/leftview/gamelocal.xml",
        "/usr/share/applications/plumo.desktop", "/usr/share/icons/hicolor/scalable/apps/plumo.svg",
        "/usr/share/man/man6/plumo.6.gz", "/usr/share/man/man8/kwoadm.8.gz", "/usr/share/man/man1/kwohost.1.gz",
        "/usr/share/doc/plumo/copyright", "/usr/share/doc/plumo/changelog.gz"}) {
    EXPECT_NE(files.out.find(std::string(path) + "\n"), std::string::npos) << path << " not installed";
  }
  ProgramRun desktop = inside("desktop-file-validate /usr/share/applications/plumo.desktop");
  EXPECT_EQ(desktop.exitCode, 0) << describe(desktop);

  // postinst registered the installed module, in the machine's own store.
  EXPECT_EQ(registeredModule(), std::string(kControl) + "\n");
  EXPECT_TRUE(fs::exists(scratch_->changed("/var/lib/kwoupgrade/registry.db")));

  // A page's way in: the ProgID, the module loaded from where it was registered, a call that
  // reads the control's folder (the base product's descriptor there). Also as a user who may
  // only read the store (the store and its folder belong to root).
  ASSERT_EQ(
      inside("printf '[Global]\\r\\nTotalVersion=1.2.3.4\\r\\n' >/usr/lib/kwoupgrade/veltra_base_update.ini").exitCode,
      0);
  for (const char* as : {"", "setpriv --reuid=nobody --regid=nogroup --clear-groups "}) {
    ProgramRun page = inside(std::string(as) + "kwohost --headless /tmp/create_control.js");
    EXPECT_EQ(page.exitCode, 0) << as << describe(page);
    EXPECT_EQ(page.out, "created object\nGetLocalBaseVersion string:1.2.3.4\n") << as << describe(page);
  }
}

TEST_F(InstalledPackage, ReinstallingKeepsTheControlRegistered) {
  install();
  if (IsSkipped()) return;
  // The old package's prerm unregisters ("upgrade"), the new one's postinst registers again.
  ProgramRun again = inside(std::string("dpkg -i ") + kPackageInside);
  ASSERT_EQ(again.exitCode, 0) << describe(again);
  EXPECT_EQ(registeredModule(), std::string(kControl) + "\n");
}

TEST_F(InstalledPackage, RemovingTakesTheRegistrationAwayAndPurgingTheMachineState) {
  install();
  if (IsSkipped()) return;
  // What the control writes beside itself while it works.
  ASSERT_EQ(inside("mkdir -p /usr/lib/kwoupgrade/MyTemp/KwoDemo && touch /usr/lib/kwoupgrade/Update_Data.ini").exitCode,
            0);
  ProgramRun removed = inside("dpkg -r plumo");
  ASSERT_EQ(removed.exitCode, 0) << describe(removed);
  EXPECT_NE(inside("test -e /usr/games/plumo").exitCode, 0);
  EXPECT_NE(inside(std::string("test -e ") + kControl).exitCode, 0);
  // kwoadm went with the package: read the store with the registry tool of this build.
  const std::string store = scratch_->changed("/var/lib/kwoupgrade/registry.db");
  ASSERT_TRUE(fs::exists(store)) << "remove keeps the machine's store";
  ProgramRun query = testsupport::runKwoadm({"reg", "query", kInprocServer}, {"KWO_REGISTRY=" + store});
  EXPECT_EQ(query.exitCode, 1) << "still registered after removal:\n" << describe(query);

  ProgramRun purged = inside("dpkg -P plumo");
  ASSERT_EQ(purged.exitCode, 0) << describe(purged);
  EXPECT_NE(inside("test -e /var/lib/kwoupgrade").exitCode, 0);
  EXPECT_NE(inside("test -e /usr/lib/kwoupgrade").exitCode, 0);
}

// The state file plumo keeps for tests (gamebox/test_state.h), as NAME -> VALUE.
std::map<std::string, std::string> stateIn(const std::string& file) {
  std::map<std::string, std::string> state;
  for (const std::string& line : readLines(file)) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) state[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return state;
}

TEST_F(InstalledPackage, PlumoRunsFromTheInstalledTreeWithTheUsersPagesAndLists) {
  testsupport::XServer display;
  if (!display.ok()) {
    if (!display.skipReason().empty()) GTEST_SKIP() << display.skipReason();
    FAIL() << display.error();
  }
  install({"/tmp/.X11-unix"});
  if (IsSkipped()) return;
  // A user who saved a favourite with an earlier version: that list stays theirs.
  const std::string user = "/tmp/home/.local/share/plumo/leftview/";
  const std::string favourites = R"(<?xml version="1.0" encoding="UTF-8"?>
<gamefavorites><item txt="连连看" url="http://127.0.0.1:8080/box/game.html?id=7"/></gamefavorites>
)";
  writeFile(scratch_->changed("/tmp/favourites.xml"), favourites);
  // An ordinary user's home: the installed tree is only readable for plumo.
  ASSERT_EQ(inside("mkdir -p " + user + " /tmp/home/run && chmod 700 /tmp/home/run && cp /tmp/favourites.xml " + user +
                   "gamefavorites.xml && chown -R nobody:nogroup /tmp/home")
                .exitCode,
            0);

  std::vector<std::string> environment = display.environment();
  for (const char* setting :
       {"HOME=/tmp/home", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR=/tmp/home/run",
        "DBUS_SESSION_BUS_ADDRESS=disabled:", "NO_AT_BRIDGE=1", "PLUMO_TEST_STATE_FILE=/tmp/home/state"})
    environment.push_back(setting);
  ChildProcess plumo;
  const testsupport::TempDir logs;
  ASSERT_TRUE(
      plumo.start(scratch_->command("exec setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/games/plumo"),
                  testsupport::changedEnvironment(environment), {}, logs.file("plumo.log")));

  const std::string stateFile = scratch_->changed("/tmp/home/state");
  std::map<std::string, std::string> state;
  bool loaded = testsupport::waitUntil(
      [&] {
        state = stateIn(stateFile);
        return state["panes.loaded"] == "3";
      },
      60000);
  ASSERT_TRUE(loaded) << "panes loaded: " << state["panes.loaded"] << "\n" << readFile(logs.file("plumo.log"));
  EXPECT_EQ(state["window"], "shown");
  EXPECT_EQ(state["status"], std::string("Ver: ") + PLUMO_VERSION_TEXT);
  // The panes show the user's copies of the pages, so the page's lists are the user's files.
  EXPECT_EQ(state["list.url"], "file://" + user + "leftbak.html");
  EXPECT_EQ(state["top.url"], "file://" + user + "top.html");
  EXPECT_EQ(inside("cmp /usr/share/plumo/leftview/leftbak.html " + user + "leftbak.html").exitCode, 0);
  EXPECT_EQ(readFile(scratch_->changed(user + "gamefavorites.xml")), favourites);
  EXPECT_EQ(inside("cmp /usr/share/plumo/leftview/gamelocal.xml " + user + "gamelocal.xml").exitCode, 0);

  plumo.signal(SIGTERM);
  EXPECT_EQ(plumo.exitCodeWithin(std::chrono::seconds(20)), 0) << readFile(logs.file("plumo.log"));
}

}  // namespace
}  // namespace plumo::test
