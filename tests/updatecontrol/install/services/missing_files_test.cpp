/*
 * Checks FindMissingFiles, which reads a descriptor's [Add] list and looks for each named file. A
 * name with its own section, like skin.dat with SubPath and Type=1, is looked for under the ini
 * folder at skin/default/, with the leading backslash and doubled slash gone. player.dll and
 * help.chm are looked for in the control folder. The function returns true at the first missing
 * file and traces "lost file" with its full path once.
 */
#include "updatecontrol/install/missing_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/updatecontrol/install/support/install_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::writeFile;

class MissingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    state.controlFolder = dir.file("control/");
    state.iniFolder = dir.file("app/");
    ::mkdir(state.controlFolder.c_str(), 0755);
    ::mkdir(state.iniFolder.c_str(), 0755);
    descriptor = dir.file("remote.ini");
    writeFile(descriptor,
              "[Global]\r\nTotalVersion=2.1.0.7\r\n[Add]\r\nplayer.dll=2.1.0.7\r\nskin.dat=1.0.0.3\r\nhelp.chm=1.0\r\n"
              "[skin.dat]\r\nSubPath=\\skin//default\r\nType=1\r\n");
  }
  testsupport::TempDir dir;
  TraceCapture trace{dir.path()};
  UpdateControlState state;
  std::string descriptor;
};

TEST_F(MissingFiles, ReportsTheFirstMissingFileOnly) {
  // player.dll is present, so skin.dat is the first missing file. help.chm is missing too but is
  // never reached.
  writeFile(state.controlFolder + "player.dll", "x");
  EXPECT_TRUE(FindMissingFiles(state, descriptor));
  EXPECT_EQ(trace.count("lost file " + state.iniFolder + "skin/default/skin.dat"), 1);
  EXPECT_EQ(trace.count("lost file " + state.controlFolder + "help.chm"), 0);
  // No second "lost file" line appears after the first one.
  EXPECT_EQ(trace.text().find("lost file", trace.text().find("lost file") + 1), std::string::npos);
}

TEST_F(MissingFiles, IsFalseWhenEverythingIsThereOrNothingIsListed) {
  ::mkdir((state.iniFolder + "skin").c_str(), 0755);
  ::mkdir((state.iniFolder + "skin/default").c_str(), 0755);
  for (const char* f : {"control/player.dll", "app/skin/default/skin.dat", "control/help.chm"}) writeFile(dir.file(f), "x");
  EXPECT_FALSE(FindMissingFiles(state, descriptor));
  writeFile(dir.file("empty.ini"), "[Global]\r\nTotalVersion=1\r\n[Add]\r\n");
  // An empty [Add] section and a descriptor that does not exist both give false.
  EXPECT_FALSE(FindMissingFiles(state, dir.file("empty.ini")));
  EXPECT_FALSE(FindMissingFiles(state, dir.file("missing.ini")));
  EXPECT_EQ(trace.text().find("lost file"), std::string::npos);
}

}  // namespace

}  // namespace kwoupgrade::test
