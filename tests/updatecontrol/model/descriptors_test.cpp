/*
 * Tests how GetTargetFolder builds an entry's folder from a remote descriptor's section, and
 * checks the pure text helpers that derive descriptor names, folders, staging folders and fixed
 * file paths from a control folder or a descriptor path or URL.
 */
#include "updatecontrol/model/descriptors.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updatecontrol/model/control_state.h"

namespace kwoupgrade::test {

namespace {

// Type 1 or 2 starts from iniFolder. A missing Type, or one that is not a number such as "abc",
// starts from controlFolder. Backslashes become slashes, a leading separator is dropped and a
// trailing slash is added. "\\sub//dir" gives "sub/dir/", but both three backslashes and four
// slashes give "a//b".
TEST(GetTargetFolder, StartsFromTheTypesFolderAndTidiesSubPath) {
  testsupport::TempDir dir;
  UpdateControlState state;
  state.controlFolder = "/opt/control/";
  state.iniFolder = "/opt/app/";
  struct Case {
    const char* section;  // lines of the entry's section
    const char* folder;
  };
  for (const Case& c : {Case{"", "/opt/control/"}, Case{"SubPath=\\sub//dir", "/opt/control/sub/dir/"},
                        Case{"SubPath=skin/default\r\nType=1", "/opt/app/skin/default/"},
                        Case{"SubPath=skin\\default\\\r\nType=2", "/opt/app/skin/default/"},
                        Case{"SubPath=a\\\\\\b\r\nType=abc", "/opt/control/a//b/"},
                        Case{"SubPath=a////b", "/opt/control/a//b/"}}) {
    SCOPED_TRACE(c.section);
    // The file is rewritten for each case so that no earlier section carries over.
    testsupport::writeFile(dir.file("remote.ini"), std::string("[Add]\r\nf.dll=1\r\n[f.dll]\r\n") + c.section + "\r\n");
    EXPECT_EQ(GetTargetFolder(state, dir.file("remote.ini"), "f.dll"), c.folder);
  }
}

TEST(DescriptorNames, AreTakenFromEitherKindOfPath) {
  EXPECT_EQ(DescriptorName("C:\\Program Files\\Kwo\\player_update.ini"), "player_update.ini");
  EXPECT_EQ(DescriptorName("/opt/app/player_update.ini"), "player_update.ini");
  EXPECT_EQ(DescriptorName("plain.ini"), "plain.ini");
  // The folder keeps everything up to and including the last separator, with backslashes turned
  // into slashes. A bare name gives "".
  EXPECT_EQ(LocalDescriptorFolder("C:\\x\\y.ini"), "C:/x/");
  EXPECT_EQ(LocalDescriptorFolder("y.ini"), "");
  EXPECT_EQ(UrlLastSegment("http://127.0.0.1/upd/player_update.ini"), "player_update.ini");
  EXPECT_EQ(StagingFolder("/opt/control/", "/opt/app/player_update.ini"), "/opt/control/MyTemp/player_update/");
  // Only the last extension is removed, so "a.b.ini" stages as "a.b", and a name with no dot is
  // kept whole.
  EXPECT_EQ(StagingFolder("/opt/control/", "/opt/app/a.b.ini"), "/opt/control/MyTemp/a.b/");
  EXPECT_EQ(StagingFolder("/opt/control/", "noext"), "/opt/control/MyTemp/noext/");
  EXPECT_EQ(UpdateDataFilePath("/opt/control/"), "/opt/control/Update_Data.ini");
  EXPECT_EQ(BaseDescriptorPath("/opt/control/"), "/opt/control/veltra_base_update.ini");
}

}  // namespace

}  // namespace kwoupgrade::test
