// Where plumo finds its files: beside the program (build tree, copied folder) or installed
// under a prefix with the user's writable folders under $XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gamebox/core/box_folders.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

namespace fs = std::filesystem;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A prefix as cmake --install lays it out: games/plumo, share/plumo/leftview/, lib/plumo/.
struct InstalledTree {
  // dir is declared first, so it is constructed before the members below that call dir.file().
  TempDir dir;
  std::string prefix = dir.file("usr/");
  std::string shipped = prefix + "share/plumo/leftview/";
  // This is passed as the home directory. When no data home is given, the user's folder is
  // expected at home/.local/share/plumo/.
  std::string home = dir.file("home/");

  // The distinct contents ("list page 1", "top bar 1") let later checks tell whether a page came
  // from the shipped copy and which copy it was.
  InstalledTree() {
    fs::create_directories(prefix + "games");
    fs::create_directories(prefix + "lib/plumo");
    fs::create_directories(shipped);
    fs::create_directories(home);
    writeFile(prefix + "games/plumo", "");
    writeFile(shipped + "leftbak.html", "list page 1");
    writeFile(shipped + "top.html", "top bar 1");
    writeFile(shipped + "gamefavorites.xml", "<gamefavorites/>");
    writeFile(shipped + "gamelocal.xml", "<gamelocal/>");
  }
  // The environment is {executable path, home, XDG data home}, and an empty data home means unset.
  BoxEnvironment env(const std::string& xdgDataHome = "") const { return {prefix + "games/plumo", home, xdgDataHome}; }
};

TEST(LocateBoxFolders, BesideTheProgramEverythingIsInTheExecutablesFolder) {
  // A build tree inside a prefix that also has installed pages still runs from its own folder.
  InstalledTree tree;
  // A leftview folder beside the program takes precedence over the installed share/plumo pages.
  // Pages are then used in place, and crash reports go to the program's own folder.
  const std::string build = tree.prefix + "games/";
  fs::create_directories(build + "leftview");
  BoxFolders f = LocateBoxFolders(tree.env());
  EXPECT_FALSE(f.installed);
  EXPECT_EQ(f.program, build);
  EXPECT_EQ(f.shippedPages, build + "leftview/");
  EXPECT_EQ(f.pages, build + "leftview/");
  EXPECT_EQ(f.flash, build + "flash/");
  EXPECT_EQ(f.crashReports, build);
}

TEST(LocateBoxFolders, WithNoPagesAnywhereTheProgramsFolderStaysThePlaceToLook) {
  TempDir dir;
  fs::create_directories(dir.file("bin"));
  // With no leftview folder anywhere, the result is still not installed, and pages point beside
  // the program.
  BoxFolders f = LocateBoxFolders({dir.file("bin/plumo"), dir.file("home"), ""});
  EXPECT_FALSE(f.installed);
  EXPECT_EQ(f.pages, dir.file("bin/leftview/"));
  // An executable at the root has no prefix above it.
  EXPECT_FALSE(LocateBoxFolders({"/plumo", "/root", ""}).installed);
}

// absolute decides whether xdgDataHome is joined to the tree's folder or passed through unchanged.
struct UserFolderCase {
  const char* name;
  const char* xdgDataHome;  // relative to the tree's folder when it starts without '/'
  bool absolute;
  const char* expected;  // below the tree's folder
};

// gtest prints the case name instead of the struct's raw bytes.
void PrintTo(const UserFolderCase& c, std::ostream* os) { *os << c.name; }

class InstalledFolders : public ::testing::TestWithParam<UserFolderCase> {};

TEST_P(InstalledFolders, ProgramUnderLibPagesAndDownloadsInTheUsersDataFolder) {
  InstalledTree tree;
  const UserFolderCase& c = GetParam();
  // "data" becomes <tree>/data when absolute. Otherwise it stays relative, and the expected folder
  // falls back to home/.local/share/plumo/.
  std::string xdg = c.absolute ? tree.dir.file(c.xdgDataHome) : c.xdgDataHome;
  BoxFolders f = LocateBoxFolders(tree.env(xdg));
  EXPECT_TRUE(f.installed);
  EXPECT_EQ(f.program, tree.prefix + "lib/plumo/");
  EXPECT_EQ(f.shippedPages, tree.shipped);
  // Pages, flash and crash reports all go under the user's folder, while shippedPages stays in
  // share/plumo.
  const std::string user = tree.dir.file(c.expected);
  EXPECT_EQ(f.pages, user + "leftview/");
  EXPECT_EQ(f.flash, user + "flash/");
  EXPECT_EQ(f.crashReports, user);
}

// "set_with_slash" checks that a trailing slash in the data home does not give a doubled
// separator.
INSTANTIATE_TEST_SUITE_P(DataHome, InstalledFolders,
                         ::testing::Values(UserFolderCase{"set", "data", true, "data/plumo/"},
                                           UserFolderCase{"set_with_slash", "data/", true, "data/plumo/"},
                                           UserFolderCase{"unset", "", false, "home/.local/share/plumo/"},
                                           // The base directory rules ignore a relative path.
                                           UserFolderCase{"relative", "data", false, "home/.local/share/plumo/"}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no web-extensions folder anywhere, the path beside the program is reported. Once only
// lib/plumo/web-extensions exists, that one is used. Once games/web-extensions also exists, the
// program's folder wins again.
TEST(LocateBoxFolders, WebExtensionsBesideTheProgramWinOverTheInstalledOnes) {
  InstalledTree tree;
  EXPECT_EQ(LocateBoxFolders(tree.env()).webExtensions, tree.prefix + "games/web-extensions/");
  fs::create_directories(tree.prefix + "lib/plumo/web-extensions");
  EXPECT_EQ(LocateBoxFolders(tree.env()).webExtensions, tree.prefix + "lib/plumo/web-extensions/");
  fs::create_directories(tree.prefix + "games/web-extensions");
  EXPECT_EQ(LocateBoxFolders(tree.env()).webExtensions, tree.prefix + "games/web-extensions/");
}

TEST(PrepareUserPages, PagesFollowTheShippedCopyWhileTheUsersListsAreKept) {
  InstalledTree tree;
  BoxFolders f = LocateBoxFolders(tree.env());
  // The first preparation copies all four shipped files into the user's pages folder.
  ASSERT_TRUE(PrepareUserPages(f));
  EXPECT_EQ(readFile(f.pages + "leftbak.html"), "list page 1");
  EXPECT_EQ(readFile(f.pages + "top.html"), "top bar 1");
  EXPECT_EQ(readFile(f.pages + "gamefavorites.xml"), "<gamefavorites/>");
  EXPECT_EQ(readFile(f.pages + "gamelocal.xml"), "<gamelocal/>");

  // The user saved games; then a newer package ships other pages and other empty lists.
  writeFile(f.pages + "gamefavorites.xml", "<gamefavorites><item txt='a' url='b'/></gamefavorites>");
  // The user edits favourites and deletes gamelocal.xml, then the shipped leftbak.html and
  // favourites change.
  fs::remove(f.pages + "gamelocal.xml");
  writeFile(tree.shipped + "leftbak.html", "list page 2");
  writeFile(tree.shipped + "gamefavorites.xml", "<gamefavorites><!-- 2 --></gamefavorites>");
  ASSERT_TRUE(PrepareUserPages(f));
  // The page follows the new shipped copy and top.html is unchanged. The user's favourites are
  // kept, and the deleted local list is restored from the shipped copy.
  EXPECT_EQ(readFile(f.pages + "leftbak.html"), "list page 2");
  EXPECT_EQ(readFile(f.pages + "top.html"), "top bar 1");
  EXPECT_EQ(readFile(f.pages + "gamefavorites.xml"), "<gamefavorites><item txt='a' url='b'/></gamefavorites>");
  EXPECT_EQ(readFile(f.pages + "gamelocal.xml"), "<gamelocal/>");
  EXPECT_EQ(UsableFolders(f, true).pages, f.pages);
}

TEST(PrepareUserPages, WhenTheUsersFolderCannotBeMadeTheShippedPagesAreLoaded) {
  InstalledTree tree;
  // A file where the data folder should be.
  writeFile(tree.dir.file("data"), "");
  BoxFolders f = LocateBoxFolders(tree.env(tree.dir.file("data")));
  EXPECT_FALSE(PrepareUserPages(f));
  // After a failed preparation, pages fall back to the shipped folder while flash stays in the
  // user's folder.
  EXPECT_EQ(UsableFolders(f, false).pages, tree.shipped);
  EXPECT_EQ(UsableFolders(f, false).flash, f.flash);
}

TEST(PrepareUserPages, AMissingListPageIsAFailure) {
  InstalledTree tree;
  // Without the shipped leftbak.html, preparation reports failure.
  fs::remove(tree.shipped + "leftbak.html");
  EXPECT_FALSE(PrepareUserPages(LocateBoxFolders(tree.env())));
}

TEST(PrepareUserPages, BesideTheProgramNothingIsCopied) {
  TempDir dir;
  fs::create_directories(dir.file("bin/leftview"));
  writeFile(dir.file("bin/leftview/leftbak.html"), "page");
  BoxFolders f = LocateBoxFolders({dir.file("bin/plumo"), dir.file("home"), ""});
  ASSERT_TRUE(PrepareUserPages(f));
  // Preparation succeeds, yet nothing is created under home.
  EXPECT_FALSE(fileExists(dir.file("home/.local")));
  EXPECT_EQ(UsableFolders(f, true).pages, dir.file("bin/leftview/"));
}

}  // namespace
}  // namespace plumo::test
