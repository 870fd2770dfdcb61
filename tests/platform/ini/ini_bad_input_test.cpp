// Files that are missing, empty, not files, binary, cut short or huge give the defaults.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "ini_fixture.h"
#include "platform/ini/ini.h"

namespace {
using initest::IniFile;
using namespace platform::ini;

void expectDefaults(const std::string& path, const std::string& what) {
  EXPECT_EQ(readString(path, "Global", "TotalVersion", "DEF"), "DEF") << what;
  EXPECT_EQ(readInt(path, "Global", "TotalVersion", 5), 5) << what;
  EXPECT_TRUE(readSectionLines(path, "Global").empty()) << what;
}

TEST(IniBadInput, FilesWithoutTheSettingGiveDefaults) {
  testsupport::TempDir dir;
  expectDefaults(dir.file("missing.ini"), "missing file");
  expectDefaults(dir.file("no/such/folder.ini"), "missing folder");
  expectDefaults(dir.path(), "a folder");
  expectDefaults("/dev/null", "a device");
  expectDefaults("", "empty path");

  IniFile empty("");
  expectDefaults(empty.path, "empty file");
  IniFile bomOnly("\xFF\xFE");
  expectDefaults(bomOnly.path, "UTF-16 mark only");

  // A FIFO without a writer would block a plain open; it must not.
  std::string fifo = dir.file("fifo.ini");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  expectDefaults(fifo, "a FIFO");

  std::mt19937 random(1234);
  std::string binary(256 * 1024, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  IniFile noise(binary);
  expectDefaults(noise.path, "random bytes");
  IniFile noise16("\xFF\xFE" + binary);
  expectDefaults(noise16.path, "random UTF-16");
}

TEST(IniBadInput, BinaryAroundTheSettings) {
  // NUL bytes and stray lead bytes around the lines do not disturb the lines themselves.
  std::string junk("\x81\xFF\x80\x01\0\0", 6);
  IniFile f(std::string(1, '\0') + junk + "\n[Global]\n" + junk + "\nTotalVersion=1.2\n" + junk + "=x\n");
  EXPECT_EQ(readString(f.path, "Global", "TotalVersion"), "1.2");
  // The text after a NUL is not seen, so "=x" makes no key of the last junk line.
  EXPECT_EQ(readSectionLines(f.path, "Global").size(), 3u);
}

TEST(IniBadInput, HalfWrittenFiles) {
  // Cut inside a double-byte character: the characters before the cut still read, and
  // everything not yet written gives its default.
  IniFile ansi("[Global]\r\nTotalVersion=1.0\r\nMsg=" + initest::kLostGbk.substr(0, 5));
  std::string msg = readString(ansi.path, "Global", "Msg");
  EXPECT_EQ(msg.rfind("连接", 0), 0u) << msg;
  EXPECT_EQ(readString(ansi.path, "Global", "Next", "DEF"), "DEF");
  EXPECT_EQ(readString(ansi.path, "Global", "TotalVersion"), "1.0");

  // Cut inside a header and inside a UTF-16 unit.
  IniFile header("[Global]\r\nk=1\r\n[Ad");
  EXPECT_EQ(readString(header.path, "Ad", "k", "DEF"), "DEF");
  EXPECT_EQ(readString(header.path, "Global", "k"), "1");
  std::string utf16 = initest::utf16leFile(u"[Global]\r\nk=1\r\nj=2");
  IniFile odd(utf16.substr(0, utf16.size() - 1));
  EXPECT_EQ(readString(odd.path, "Global", "k"), "1");
  EXPECT_EQ(readString(odd.path, "Global", "j", "DEF"), "");  // "j=" and half a '2'
}

TEST(IniBadInput, HugeFiles) {
  // 100 MB of NUL bytes without one line end (sparse: no disk needed).
  IniFile zeros("");
  ASSERT_EQ(truncate(zeros.path.c_str(), 100 * 1024 * 1024), 0);
  expectDefaults(zeros.path, "100 MB of NUL");

  // A line too long to be a setting is passed over; the lines around it still count.
  std::string longLine(3 * 1024 * 1024, 'x');
  IniFile big("[Global]\r\nA=1\r\nB=" + longLine + "\r\nC=3\r\n[" + longLine + "]\r\nD=4\r\n");
  EXPECT_EQ(readString(big.path, "Global", "A"), "1");
  EXPECT_EQ(readString(big.path, "Global", "B", "DEF"), "DEF");
  EXPECT_EQ(readString(big.path, "Global", "C"), "3");
  EXPECT_EQ(readString(big.path, "Global", "D"), "4");  // the overlong header started nothing
  EXPECT_EQ(readSectionLines(big.path, "Global"), (std::vector<std::string>{"A=1", "C=3", "D=4"}));
}

TEST(IniBadInput, LinesAcrossReadBlocks) {
  // Lines are read in blocks; lines and CR LF pairs that straddle a block edge read whole.
  std::string file = "[S]\r\n";
  std::vector<std::pair<std::string, std::string>> keys;
  for (int i = 0; file.size() < 300 * 1024; ++i) {
    std::string key = "key" + std::to_string(i);
    std::string value(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26));
    file += key + "=" + value + (i % 3 ? "\r\n" : i % 2 ? "\n" : "\r");
    keys.emplace_back(key, value);
  }
  IniFile f(file);
  for (std::size_t i = 0; i < keys.size(); i += i % 5 ? 1 : 3)
    ASSERT_EQ(readString(f.path, "S", keys[i].first, "DEF"), keys[i].second) << keys[i].first;
  EXPECT_EQ(readString(f.path, "S", keys.back().first, "DEF"), keys.back().second);
  // The section read stops at its 65536-character buffer, with the lines in order.
  auto section = readSection(f.path, "S");
  ASSERT_GT(section.size(), 100u);
  ASSERT_LT(section.size(), keys.size());
  EXPECT_TRUE(std::equal(section.begin(), section.end(), keys.begin()));
}

}  // namespace
