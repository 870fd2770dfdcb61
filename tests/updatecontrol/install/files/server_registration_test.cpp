/*
 * Tests RegisterServerFile with test modules whose paths REGSERVER_WITH_EXPORT and
 * REGSERVER_WITHOUT_EXPORT supply. The fixture points KWO_REGSERVER_MARKER at a file in a
 * temporary folder; the tests expect that file to record which entry ran, and use
 * KWO_REGSERVER_HRESULT to pick the result the entry returns. Cases cover how results map to
 * return codes, files that cannot be loaded or lack the entry, and loading a relative name from
 * the current folder.
 */
#include "updatecontrol/install/server_registration.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs/same_filesystem.h"
#include "support/temp_dir.h"

namespace kwoupgrade::test {

namespace {

using testsupport::readFile;
using testsupport::writeFile;

class RegisterServer : public ::testing::Test {
 protected:
  // Each test starts with the marker path set and no forced result, so the entry returns S_OK.
  void SetUp() override {
    ::setenv("KWO_REGSERVER_MARKER", dir.file("marker").c_str(), 1);
    ::unsetenv("KWO_REGSERVER_HRESULT");
  }
  // The variables are process-wide, so they are cleared here to keep later tests in the same run
  // unaffected.
  void TearDown() override {
    ::unsetenv("KWO_REGSERVER_MARKER");
    ::unsetenv("KWO_REGSERVER_HRESULT");
  }
  // An empty string means no entry was called.
  std::string marker() { return testsupport::fileExists(dir.file("marker")) ? readFile(dir.file("marker")) : ""; }
  testsupport::TempDir dir;
};

TEST_F(RegisterServer, CallsTheRequestedEntryAndMapsItsResult) {
  struct Case {
    int registerServer;
    const char* hresult;  // nullptr: S_OK
    int expected;
    const char* called;
  };
  // S_FALSE ("1") maps to kRegisterOk like S_OK; the two failure codes map to kRegisterCallFailed
  // whichever direction was asked for.
  for (const Case& c : {Case{1, nullptr, kRegisterOk, "register\n"}, Case{0, nullptr, kRegisterOk, "unregister\n"},
                        Case{1, "1", kRegisterOk, "register\n"},  // S_FALSE is a success
                        Case{1, "0x80004005", kRegisterCallFailed, "register\n"},
                        Case{0, "0x80040200", kRegisterCallFailed, "unregister\n"}}) {
    SCOPED_TRACE(std::to_string(c.registerServer) + " " + (c.hresult ? c.hresult : "S_OK"));
    ::unlink(dir.file("marker").c_str());
    if (c.hresult) ::setenv("KWO_REGSERVER_HRESULT", c.hresult, 1);
    else ::unsetenv("KWO_REGSERVER_HRESULT");
    EXPECT_EQ(RegisterServerFile(REGSERVER_WITH_EXPORT, c.registerServer), c.expected);
    EXPECT_EQ(marker(), c.called);
  }
}

TEST_F(RegisterServer, RefusesFilesThatAreNotComponents) {
  writeFile(dir.file("readme.txt"), "not a library\n");
  // A module that loads but lacks the entry gives kRegisterNoExport in both directions.
  EXPECT_EQ(RegisterServerFile(REGSERVER_WITHOUT_EXPORT, 1), kRegisterNoExport);
  EXPECT_EQ(RegisterServerFile(REGSERVER_WITHOUT_EXPORT, 0), kRegisterNoExport);
  // A text file, a missing path and an empty path all give kRegisterLoadFailed, and nothing is
  // called.
  EXPECT_EQ(RegisterServerFile(dir.file("readme.txt"), 1), kRegisterLoadFailed);
  EXPECT_EQ(RegisterServerFile(dir.file("missing.so"), 1), kRegisterLoadFailed);
  EXPECT_EQ(RegisterServerFile("", 1), kRegisterLoadFailed);
  EXPECT_EQ(marker(), "");
}

TEST_F(RegisterServer, LoadsARelativeNameFromTheCurrentFolderNotTheLibraryPath) {
  std::string folder = platform::fs::parentFolder(REGSERVER_WITH_EXPORT);
  std::string name = std::string(REGSERVER_WITH_EXPORT).substr(folder.size() + 1);
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The module is then loaded by its bare name from its own folder. The working folder is restored
  // before the result is checked, so a failed check cannot leave the process in another folder.
  ASSERT_EQ(::chdir(folder.c_str()), 0);
  int result = RegisterServerFile(name, 1);
  ASSERT_EQ(::chdir(previous), 0);
  EXPECT_EQ(result, kRegisterOk);
  EXPECT_EQ(marker(), "register\n");
}

}  // namespace

}  // namespace kwoupgrade::test
