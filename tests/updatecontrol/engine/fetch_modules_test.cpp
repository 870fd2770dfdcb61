// The module fetch loop on its own: reuse of a staged copy of the required version, the lists
// it fills, and when its progress event comes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/version/version.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/fetch_modules.h"

namespace kwoupgrade::test {

namespace {

using testsupport::Module;
using testsupport::UpdateFixture;
using testing::ElementsAre;
using testing::Pair;

class FetchTest : public testing::Test {
 protected:
  FetchTest() {
    f_.prepare("player_update.ini", 1);
    std::filesystem::create_directories(f_.stagingFolder());
    copy_ = f_.stagingFolder() + "~descriptor.tmp";
  }
  // The descriptor copy as the run would have downloaded it.
  void descriptor(const std::string& text) { testsupport::writeFile(copy_, text); }
  bool fetch() { return FetchModules(f_.state(), copy_, f_.stagingFolder(), "2.0", status_); }

  UpdateFixture f_;
  std::string copy_;
  std::string status_ = "升级失败.";
};

// A staged copy with the required version is used as it is: no download (the entry has no
// URL at all), a trace line, and the same list entries and progress event as a download.
TEST_F(FetchTest, StagedCopyOfTheRequiredVersionIsReused) {
  std::string version = platform::FileVersionString(VERSIONED_LIBRARY_PATH);
  ASSERT_FALSE(version.empty());
  std::filesystem::copy_file(VERSIONED_LIBRARY_PATH, f_.stagingFolder() + "kwo.ocx");
  descriptor("[Add]\r\nkwo.ocx=" + version + "\r\n[kwo.ocx]\r\nSubPath=bin\r\nreg=1\r\n");

  // The lists hold the module's entries by the time its progress event is raised.
  std::size_t listedAtEvent = 0;
  f_.site().onEvent = [&](const std::string&) { listedAtEvent = f_.state().installList.size(); };
  EXPECT_TRUE(fetch());
  f_.site().onEvent = nullptr;

  const std::string target = f_.controlFolder() + "bin/kwo.ocx";
  EXPECT_THAT(f_.state().installList, ElementsAre(Pair(f_.stagingFolder() + "kwo.ocx", target)));
  EXPECT_THAT(f_.state().registerList, ElementsAre(Pair(target, 1)));
  EXPECT_THAT(f_.state().versionList, ElementsAre(Pair(target, version)));
  EXPECT_TRUE(std::filesystem::is_directory(f_.controlFolder() + "bin"));
  EXPECT_THAT(f_.site().events(), ElementsAre("DownloadProgress:100:kwo.ocx"));
  EXPECT_EQ(listedAtEvent, 1u);
  EXPECT_EQ(f_.state().currentFile(), "kwo.ocx");
  EXPECT_NE(f_.traceText().find("使用已下载文件kwo.ocx"), std::string::npos);
  EXPECT_EQ(status_, "升级失败.");
}

// A staged file of another version, or without version information, is fetched again; here
// the entry has no URL, so the fetch fails after its five attempts.
TEST_F(FetchTest, StagedCopyIsNotReusedWithoutTheRightVersion) {
  for (bool withVersion : {true, false}) {
    SCOPED_TRACE(withVersion ? "other version" : "no version information");
    f_.site().clear();
    std::filesystem::remove(f_.stagingFolder() + "kwo.ocx");
    if (withVersion)
      std::filesystem::copy_file(VERSIONED_LIBRARY_PATH, f_.stagingFolder() + "kwo.ocx");
    else
      testsupport::writeFile(f_.stagingFolder() + "kwo.ocx", "no version block");
    descriptor("[Add]\r\nkwo.ocx=1.0.0.1\r\nnext.dll=1.0\r\n");
    EXPECT_FALSE(fetch());
    EXPECT_EQ(status_, "下载模块失败:kwo.ocx");
    EXPECT_THAT(f_.site().events(),
                ElementsAre("SendStatus:下载模块失败:kwo.ocx", "DownloadProgress:-1:kwo.ocx"));
    EXPECT_TRUE(f_.state().installList.empty());
  }
  EXPECT_THAT(f_.telemetry().tags(), ElementsAre("4-kwo.ocx", "4-kwo.ocx"));
}

TEST_F(FetchTest, EmptyAddSectionCompletes) {
  descriptor("[Global]\r\nTotalVersion=2.0\r\n[Add]\r\n");
  EXPECT_TRUE(fetch());
  EXPECT_TRUE(f_.site().events().empty());
  EXPECT_TRUE(f_.state().installList.empty());
}

// Adding a key that is already present replaces its value; the last line wins.
TEST_F(FetchTest, RepeatedKeyReplacesItsEntries) {
  Module first{"a.dll", "1.0", "first"};
  f_.writeDescriptor("remote.ini", {"TotalVersion=2.0"}, {first});
  std::string url = f_.url("a.dll.cab");
  descriptor("[Add]\r\na.dll=1.0\r\na.dll=1.5\r\n[a.dll]\r\nUrl=" + url + "\r\n");
  EXPECT_TRUE(fetch());
  EXPECT_THAT(f_.state().versionList, ElementsAre(Pair(f_.controlFolder() + "a.dll", "1.5")));
  EXPECT_THAT(f_.site().events(), ElementsAre("DownloadProgress:100:a.dll", "DownloadProgress:100:a.dll"));
}

}  // namespace

}  // namespace kwoupgrade::test
