/*
 * Tests ExtractCabinet and StagedMemberPath, using cabinets made by the gcab program from three
 * source files and cabinets crafted with buildCabinet. The fixture writes the source files, builds
 * cabinets on demand and captures the trace in the temporary folder. The tests check extracted
 * bytes and modes, how names are decoded and limited, refusal of unsafe names before anything is
 * written, and failure on damaged, split, empty or missing packages. After a failure, only whole
 * members may remain, and no "~cab" temporary file may be left.
 */
#include "updatecontrol/install/cabinet.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

#include "cab_writer.h"
#include "tests/updatecontrol/install/support/install_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// The same seed always gives the same bytes; each 32-bit draw is truncated to one char.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Every regular file below `folder`, by path relative to it.
std::map<std::string, std::string> filesBelow(const std::string& folder, const std::string& prefix = {}) {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir((folder + prefix).c_str());
  // A folder that does not exist gives an empty map; tests use this to show that nothing was
  // created.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // lstat does not follow links, so a symbolic link is never descended into as a folder and is
    // read as a file instead.
    struct stat st {};
    ::lstat((folder + prefix + name).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      // The prefix grows with '/' so keys stay relative to `folder`, such as
      // "skin/default/skin.dat".
      auto inner = filesBelow(folder, prefix + name + "/");
      out.insert(inner.begin(), inner.end());
    } else {
      out[prefix + name] = readFile(folder + prefix + name);
    }
  }
  ::closedir(d);
  return out;
}

class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both paths end in '/', and the staging folder is not created here; tests either create it or
    // expect ExtractCabinet to.
    src = dir.file("src/");
    staging = dir.file("control/MyTemp/player_update/");
    ::mkdir(src.c_str(), 0755);
    ::mkdir((src + "skin").c_str(), 0755);
    ::mkdir((src + "skin/default").c_str(), 0755);
    // Each file is larger than 32 KiB, so members span several data blocks. The repeated bytes
    // compress well under MSZIP; the random bytes do not.
    contents = {{"player.dll", randomBytes(100000, 1)},
                {"readme.txt", std::string(70000, 'r')},
                {"skin/default/skin.dat", randomBytes(5000, 2) + std::string(40000, 's')}};
    for (const auto& [name, bytes] : contents) writeFile(src + name, bytes);
  }
  // A cabinet made by gcab from the three source files ("-z": MSZIP).
  std::string gcab(const std::string& name, bool mszip) {
    // gcab runs with `src` as its working folder, so members are stored under the relative names
    // in `contents`.
    std::vector<std::string> argv = {"gcab", mszip ? "-cz" : "-c", dir.file(name)};
    for (const auto& [file, bytes] : contents) argv.push_back(file);
    testsupport::ProgramRun made = testsupport::runProgram(argv, {}, std::chrono::minutes(1), src);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // the path is returned even when gcab failed.
    EXPECT_EQ(made.exitCode, 0) << "gcab could not make " << name << ": " << made.err;
    return dir.file(name);
  }
  std::string crafted(const std::string& name, const std::vector<Member>& members, CabOptions options = {}) {
    writeFile(dir.file(name), buildCabinet(members, options));
    return dir.file(name);
  }
  // No temporary file of the extraction is left anywhere below the staging folder.
  void expectNoTemporaries() {
    for (const auto& [name, bytes] : filesBelow(staging))
      EXPECT_EQ(name.find("~cab"), std::string::npos) << name;
  }

  // Owns every path the fixture uses; `trace` writes into it as well.
  TempDir dir;
  TraceCapture trace{dir.path()};
  std::string src, staging;
  std::map<std::string, std::string> contents;
};

TEST_F(CabinetTest, UnpacksEveryMemberUnderItsStoredName) {
  for (bool mszip : {false, true}) {
    SCOPED_TRACE(mszip ? "MSZIP" : "stored");
    std::string package = gcab(mszip ? "z.cab" : "s.cab", mszip);
    // A staged file of the same name is replaced; other staged files stay.
    ::mkdir(dir.file("control").c_str(), 0755);
    ::mkdir(dir.file("control/MyTemp").c_str(), 0755);
    ::mkdir(staging.c_str(), 0755);
    writeFile(staging + "player.dll", "stale");
    writeFile(staging + "other.dll", "kept");

    ASSERT_TRUE(ExtractCabinet(package, staging));
    auto expected = contents;
    // Extraction replaces same-named files but leaves other files in place, so the kept file joins
    // the expected set.
    expected["other.dll"] = "kept";
    EXPECT_TRUE(filesBelow(staging) == expected);
    struct stat st {};
    ::stat((staging + "readme.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  }
}

TEST_F(CabinetTest, CreatesTheStagingFolderAndTakesItWithoutTrailingSlash) {
  std::string package = gcab("s.cab", false);
  ASSERT_TRUE(ExtractCabinet(package, staging.substr(0, staging.size() - 1)));
  EXPECT_TRUE(filesBelow(staging) == contents);
}

TEST_F(CabinetTest, ReadsNamesInCodePage936UnlessMarkedUtf8) {
  std::string package = crafted(
      "names.cab", {{platform::toAnsi("皮肤\\说明.txt"), "gbk", 0x20},
                    {"\xE6\x96\x87\\\xE4\xBB\xB6.txt" /* 文\件.txt in UTF-8 */, "utf8", 0x20 | kCabAttribUtf8Name},
                    {"bin\\run.sh", "#!/bin/sh\n", 0x20 | 0x40}});
  ASSERT_TRUE(ExtractCabinet(package, staging));
  EXPECT_EQ(filesBelow(staging),
            (std::map<std::string, std::string>{{"皮肤/说明.txt", "gbk"}, {"文/件.txt", "utf8"}, {"bin/run.sh", "#!/bin/sh\n"}}));
  struct stat st {};
  ::stat((staging + "bin/run.sh").c_str(), &st);
  // The member carrying attribute bit 0x40 is expected as 0755, while the plain member in the
  // previous test was expected as 0644.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(CabinetTest, RefusesUnsafeNamesBeforeWritingAnything) {
  // One character over the limit once the staging path is prepended.
  const std::string longName(kMaxStagedNameChars - staging.size() + 1, 'n');
  for (const std::string& bad : {std::string("..\\..\\x"), std::string("a\\..\\..\\x"), std::string(".."),
                                 std::string("\\etc\\x"), std::string("/etc/x"), std::string("C:\\x"),
                                 std::string("c:x"), std::string("dir\\"), std::string(""), std::string("."),
                                 std::string("dir\\."), longName}) {
    SCOPED_TRACE(bad);
    std::string package = crafted("bad.cab", {{"ok.txt", "fine"}, {bad, "evil"}});
    EXPECT_FALSE(ExtractCabinet(package, staging));
    EXPECT_TRUE(filesBelow(dir.path() + "control/").empty());
    EXPECT_FALSE(fileExists(dir.file("x")));
  }
}

TEST_F(CabinetTest, TheNameLimitCountsCharactersOfTheFullName) {
  std::string exact(kMaxStagedNameChars - staging.size(), 'n');
  EXPECT_EQ(StagedMemberPath(staging, exact, false), staging + exact);
  // The limit applies to the staging path plus the member name, counted in characters.
  EXPECT_EQ(StagedMemberPath(staging, exact + "n", false), "");
  // Two-byte code page 936 characters count once each.
  std::string chinese = platform::toAnsi("汉") + std::string(kMaxStagedNameChars - staging.size() - 1, 'n');
  EXPECT_EQ(StagedMemberPath(staging, chinese, false), staging + "汉" + chinese.substr(2));
  // A "." in the middle and a name that starts with ".." are accepted, unlike the refused forms
  // above.
  EXPECT_EQ(StagedMemberPath(staging, "sub\\.\\name", false), staging + "sub/./name");
  EXPECT_EQ(StagedMemberPath(staging, "..name", false), staging + "..name");
}

TEST_F(CabinetTest, FailsOnPackagesThatAreNotWholeCabinets) {
  std::string good = readFile(gcab("s.cab", false));
  std::string goodZ = readFile(gcab("z.cab", true));
  std::string flipped = good;
  // Ten bytes from the end falls inside the last member's data.
  flipped[flipped.size() - 10] ^= 0x55;  // in the last data block, whose checksum is set
  std::string flippedZ = goodZ;
  flippedZ[flippedZ.size() - 10] ^= 0x55;

  struct Case {
    const char* what;
    std::string bytes;
  };
  for (const Case& c : {Case{"not a cabinet", "<html>404</html>"}, Case{"empty", ""},
                        Case{"header cut short", good.substr(0, 20)},
                        Case{"data cut short", good.substr(0, good.size() - 30000)},
                        Case{"corrupt stored block", flipped}, Case{"corrupt MSZIP block", flippedZ},
                        Case{"next cabinet", buildCabinet({{"a.txt", "a"}}, {true, true})},
                        Case{"no members", buildCabinet({})}}) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("bad.cab"), c.bytes);
    EXPECT_FALSE(ExtractCabinet(dir.file("bad.cab"), staging));
    // Whatever was unpacked before the failure is whole; nothing is cut short.
    for (const auto& [name, bytes] : filesBelow(staging)) {
      ASSERT_TRUE(contents.count(name)) << name;
      EXPECT_TRUE(bytes == contents[name]) << name;
    }
    expectNoTemporaries();
  }
  EXPECT_FALSE(ExtractCabinet(dir.file("missing.cab"), staging));
}

TEST_F(CabinetTest, ADamagedMemberIsNeverLeftUnderItsName) {
  std::string bytes = readFile(gcab("s.cab", false));
  // The flip lies in the last member's data, so only that member fails its checksum.
  bytes[bytes.size() - 10] ^= 0x55;  // the last member's last block
  writeFile(dir.file("bad.cab"), bytes);
  ::mkdir(dir.file("control").c_str(), 0755);
  ::mkdir(dir.file("control/MyTemp").c_str(), 0755);
  ::mkdir(staging.c_str(), 0755);
  writeFile(staging + "skin.keep", "kept");
  EXPECT_FALSE(ExtractCabinet(dir.file("bad.cab"), staging));
  // gcab stores members in the order given: the last one is damaged, the others are whole.
  auto files = filesBelow(staging);
  // The damaged member is absent under its name, while earlier members and an unrelated staged
  // file survive.
  EXPECT_EQ(files.count("skin/default/skin.dat"), 0u);
  EXPECT_TRUE(files["player.dll"] == contents["player.dll"]);
  EXPECT_EQ(files["skin.keep"], "kept");
  expectNoTemporaries();
}

TEST_F(CabinetTest, AFullDiskFailsThePackageWithoutPartialFiles) {
  // A separate filesystem too small for the 3 MiB member; the test is skipped where it cannot be
  // mounted.
  OtherFilesystem tiny("1m", true);
  if (!tiny.available()) GTEST_SKIP() << tiny.reason();
  std::string package = crafted("big.cab", {{"small.txt", "small"}, {"big.bin", randomBytes(3 * 1024 * 1024, 3)}});
  std::string target = tiny.path() + "stage/";
  EXPECT_FALSE(ExtractCabinet(package, target));
  // The small member, written first, stays whole; the big one leaves nothing behind.
  EXPECT_EQ(filesBelow(target), (std::map<std::string, std::string>{{"small.txt", "small"}}));
}

TEST_F(CabinetTest, LibraryMessagesGoToTheTraceFileNotToStandardError) {
  // A cabinet with no members fails, which makes the library report an error.
  std::string package = crafted("empty.cab", {});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ExtractCabinet(package, staging));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The message goes to the trace, prefixed with "cabinet " and the package path.
  EXPECT_NE(trace.text().find("cabinet " + package + ": "), std::string::npos) << trace.text();
}

}  // namespace

}  // namespace kwoupgrade::test
