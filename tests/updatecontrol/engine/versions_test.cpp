// The version facts of a run: installation name, base version, local version of an [Add]
// entry, the test channel, and the decision taken from the product versions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/version/version.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/versions.h"

namespace kwoupgrade::test {

namespace {

using testsupport::UpdateFixture;

// The registry key that GetInstallName reads its InstallName value from; TestChannelUrl compares
// against that same name, as the "tester*7" case below shows.
const std::string kPlayerKey = "Software\\Veltra\\KwoPlayer_2008";

// The stored value is cut before its first '*': "tester*build7*x" gives "tester", a value without
// a star is kept whole and a leading star leaves "". A missing key and a missing value both give
// "" as well.
TEST(Versions, InstallNameIsCutAtTheFirstStar) {
  UpdateFixture f;
  EXPECT_EQ(GetInstallName(), "");  // no key
  UpdateFixture::writeRegistryText(kPlayerKey, "Other", "x");
  EXPECT_EQ(GetInstallName(), "");  // no value
  for (const auto& [stored, name] : std::vector<std::pair<std::string, std::string>>{
           {"tester*build7*x", "tester"}, {"plain", "plain"}, {"*lead", ""}, {"中文名*1", "中文名"}}) {
    UpdateFixture::writeRegistryText(kPlayerKey, "InstallName", stored);
    EXPECT_EQ(GetInstallName(), name) << stored;
  }
  // Without registry rights the key cannot be opened for full access.
  platform::registry::setReadOnly(true);
  EXPECT_EQ(GetInstallName(), "");
  // Read-only mode is turned back off so that later tests in the same process can write registry
  // values again.
  platform::registry::setReadOnly(false);
}

// The base version comes from veltra_base_update.ini in the given folder, and is "" while that
// file does not exist.
TEST(Versions, LocalBaseVersionComesFromTheBaseDescriptor) {
  UpdateFixture f;
  EXPECT_EQ(GetLocalBaseVersion(f.controlFolder()), "");
  testsupport::writeFile(f.controlFolder() + "veltra_base_update.ini", "[global]\r\ntotalversion = 3.0.2.61\r\n");
  EXPECT_EQ(GetLocalBaseVersion(f.controlFolder()), "3.0.2.61");
}

TEST(Versions, LocalVersionOfAnEntry) {
  UpdateFixture f;
  const std::string ini = f.localIni();
  // Both [File] values are written before either file exists, so the first check shows that a
  // [File] value alone gives no version.
  platform::ini::writeString(ini, "File", "data.bin", "1.2");
  platform::ini::writeString(ini, "File", "versioned.so", "0.9");
  // Missing file: empty, whatever [File] says.
  EXPECT_EQ(LocalEntryVersion(ini, f.controlFolder() + "data.bin"), "");
  // A file without version information: its [File] value.
  testsupport::writeFile(f.controlFolder() + "data.bin", "plain");
  EXPECT_EQ(LocalEntryVersion(ini, f.controlFolder() + "data.bin"), "1.2");
  // A file with version information: that version, also written into [File].
  std::filesystem::copy_file(VERSIONED_LIBRARY_PATH, f.controlFolder() + "versioned.so");
  // The expected text is read from the source library itself, so the check holds for whatever
  // version that build carries.
  std::string version = platform::FileVersionString(VERSIONED_LIBRARY_PATH);
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(LocalEntryVersion(ini, f.controlFolder() + "versioned.so"), version);
  // Reading the version also overwrites the "0.9" stored in [File] with the file's own version.
  EXPECT_EQ(platform::ini::readString(ini, "File", "versioned.so"), version);
}

// The name in the registry is "tester*7", so the installation name is "tester". A URL comes back
// only when TestInstallName equals that name exactly and TestURL is not empty.
TEST(Versions, TestChannelUrl) {
  UpdateFixture f;
  UpdateFixture::writeRegistryText(kPlayerKey, "InstallName", "tester*7");
  struct Case {
    std::string name, url, expected;
  };
  const std::vector<Case> cases = {
      {"tester", "http://localhost/test.ini", "http://localhost/test.ini"},
      {"Tester", "http://localhost/test.ini", ""},  // case matters
      {"tester", "", ""},
      {"", "http://localhost/test.ini", ""},
      {"other", "http://localhost/test.ini", ""},
  };
  for (const Case& c : cases) {
    // Every case rewrites the same copy, so nothing from an earlier case is left in it.
    std::string copy = f.root() + "copy.ini";
    testsupport::writeFile(copy, "[Global]\r\nTestInstallName=" + c.name + "\r\nTestURL=" + c.url + "\r\n");
    EXPECT_EQ(TestChannelUrl(copy), c.expected) << c.name << " " << c.url;
  }
}

TEST(Versions, Decisions) {
  struct Case {
    std::string remote, local;
    bool missing;
    VersionDecision decision;
  };
  const std::vector<Case> cases = {
      {"2.0", "1.9.9.9", false, VersionDecision::Update},
      {"1.10", "1.9", true, VersionDecision::Update},
      {"1.2", "1.2.0.0", false, VersionDecision::NoNewVersion},
      {"1.2", "1.2.0.0", true, VersionDecision::Repair},
      {"2.x", "2", false, VersionDecision::NoNewVersion},
      {"0.0.0.1", "", false, VersionDecision::Update},
      {"1.9", "1.10", true, VersionDecision::LocalNewer},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DecideVersions(c.remote, c.local, c.missing), c.decision) << c.remote << " vs " << c.local;
}

}  // namespace

}  // namespace kwoupgrade::test
