/*
 * Tests CreateUrlShortcutIn and CommonDesktopFolder against real files in a temporary folder. Each
 * fixture test writes into a "Desktop/" path under its own TempDir, and holds a PrivateRegistry
 * that the icon test writes the browser key into. The tests cover the exact file text, replacing a
 * shortcut of the same name, the icon fallback, rejected names and text, and an unwritable
 * desktop.
 */
#include "updatecontrol/install/shortcut.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/updatecontrol/install/support/install_fixture.h"
#include "platform/ini/ini.h"

namespace kwoupgrade::test {

namespace {

using platform::com::HRESULT;
using testsupport::fileExists;
using testsupport::readFile;
using testsupport::writeFile;
namespace reg = platform::registry;

// Lists the entries of a folder other than "." and "..". A folder that cannot be opened gives an
// empty list.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(d);
  }
  // readdir returns entries in no set order, so sorting lets the tests compare against a fixed
  // vector.
  std::sort(names.begin(), names.end());
  return names;
}

class ShortcutTest : public ::testing::Test {
 protected:
  // The trailing slash matters because the tests append file names to this path directly.
  void SetUp() override { desktop = dir.file("Desktop/"); }
  testsupport::TempDir dir;
  PrivateRegistry registry;
  std::string desktop;
};

TEST_F(ShortcutTest, WritesTheUrlAndIconAsAnInternetShortcut) {
  ASSERT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/box/index.html?a=1&b=2", "游戏盒 Game Box",
                                "/opt/kwo/images/box.ico"),
            platform::com::S_OK);
  std::string path = desktop + "游戏盒 Game Box.url";
  // The file uses CRLF line ends and a fixed key order, and IconIndex is always 0 in these cases.
  EXPECT_EQ(platform::fromAnsi(readFile(path)),
            "[InternetShortcut]\r\nURL=http://127.0.0.1/box/index.html?a=1&b=2\r\nIconFile=/opt/kwo/images/box.ico\r\n"
            "IconIndex=0\r\n");
  // What INI readers see in it.
  EXPECT_EQ(platform::ini::readString(path, "InternetShortcut", "url"), "http://127.0.0.1/box/index.html?a=1&b=2");
  EXPECT_EQ(platform::ini::readInt(path, "InternetShortcut", "IconIndex", -1), 0);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Masking with 0777 drops the file-type bits, leaving only the permission bits to compare.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Only the shortcut itself is expected in the folder, with no other file left beside it.
  EXPECT_EQ(namesIn(desktop), std::vector<std::string>{"游戏盒 Game Box.url"});
}

// Writing a second shortcut with the same name replaces the whole file rather than adding to it,
// so the folder still holds one entry.
TEST_F(ShortcutTest, ASecondShortcutOfTheSameNameReplacesTheFirst) {
  ASSERT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/old", "Box", "/old.ico"), platform::com::S_OK);
  ASSERT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/new", "Box", "/new.ico"), platform::com::S_OK);
  EXPECT_EQ(readFile(desktop + "Box.url"), "[InternetShortcut]\r\nURL=http://127.0.0.1/new\r\nIconFile=/new.ico\r\nIconIndex=0\r\n");
  EXPECT_EQ(namesIn(desktop), std::vector<std::string>{"Box.url"});
}

TEST_F(ShortcutTest, WithoutAnIconTakesTheWebBrowsersIcon) {
  ASSERT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/", "NoBrowser", ""), platform::com::S_OK);
  EXPECT_EQ(platform::ini::readString(desktop + "NoBrowser.url", "InternetShortcut", "IconFile", "<none>"), "");

  reg::Key key;
  // The default value of this key, set on the next line, becomes IconFile for the shortcut made
  // after it.
  ASSERT_EQ(reg::Key::create(reg::Hive::LocalMachine, kBrowserAppPathKey, reg::Access::Full, key), reg::kSuccess);
  ASSERT_EQ(key.setString("", "/usr/lib/browser/browser"), reg::kSuccess);
  ASSERT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/", "Browser", ""), platform::com::S_OK);
  EXPECT_EQ(platform::ini::readString(desktop + "Browser.url", "InternetShortcut", "IconFile"), "/usr/lib/browser/browser");
}

// Each bad name gives the same HRESULT_FROM_WIN32 code. A CR or LF in the URL or icon text gives
// E_INVALIDARG, because it would otherwise write an extra key line into the file.
TEST_F(ShortcutTest, RefusesNamesNoFileMayHaveAndTextThatWouldBreakTheFile) {
  const HRESULT invalidName = platform::com::HRESULT_FROM_WIN32(123);
  for (const std::string& name : {std::string("a/b"), std::string("a\\b"), std::string("a:b"), std::string("a*b"),
                                  std::string("a?b"), std::string("a\"b"), std::string("a<b"), std::string("a>b"),
                                  std::string("a|b"), std::string("tab\tname"), std::string("line\nname"),
                                  std::string(""), std::string("..\\..\\evil")}) {
    SCOPED_TRACE(name);
    HRESULT hr = CreateUrlShortcutIn(desktop, "http://127.0.0.1/", name, "/i.ico");
    EXPECT_EQ(hr, invalidName);
  }
  EXPECT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/\r\nIconFile=/evil", "Box", "/i.ico"),
            platform::com::E_INVALIDARG);
  EXPECT_EQ(CreateUrlShortcutIn(desktop, "http://127.0.0.1/", "Box", "/i.ico\nURL=x"), platform::com::E_INVALIDARG);
  // None of the refused calls leave a file behind.
  EXPECT_TRUE(namesIn(desktop).empty());
  EXPECT_TRUE(namesIn(dir.path()).size() <= 1u);  // at most the (empty) desktop folder
}

// The desktop path runs through a regular file, so the folder cannot be made. The call must fail
// and leave that file's content unchanged.
TEST_F(ShortcutTest, ADesktopThatCannotBeWrittenGivesAFailure) {
  writeFile(dir.file("file"), "not a folder");
  HRESULT hr = CreateUrlShortcutIn(dir.file("file/Desktop/"), "http://127.0.0.1/", "Box", "/i.ico");
  EXPECT_TRUE(platform::com::FAILED(hr));
  EXPECT_EQ(readFile(dir.file("file")), "not a folder");
}

// Section and key match regardless of case ("[desktop] commondesktop"). A trailing slash is added
// ("/srv/desk" gives "/srv/desk/"). A missing file or an empty value gives kDefaultCommonDesktop.
TEST(CommonDesktopFolder, ComesFromTheControlsConfigurationWithADefault) {
  testsupport::TempDir control;
  EXPECT_EQ(CommonDesktopFolder(control.path()), kDefaultCommonDesktop);
  writeFile(control.file("KwoUpgrade.conf"), "[LogServers]\r\nPrimary=127.0.0.1\r\n[desktop]\r\ncommondesktop=/srv/desk\r\n");
  EXPECT_EQ(CommonDesktopFolder(control.path()), "/srv/desk/");
  writeFile(control.file("KwoUpgrade.conf"), "[Desktop]\r\nCommonDesktop=\r\n");
  EXPECT_EQ(CommonDesktopFolder(control.path()), kDefaultCommonDesktop);
}

}  // namespace

}  // namespace kwoupgrade::test
