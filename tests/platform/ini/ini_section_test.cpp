// Reading whole sections the way GetPrivateProfileSection does.
#include <gtest/gtest.h>

#include "ini_fixture.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace {
using initest::IniFile;
using platform::ini::readSection;
using platform::ini::readSectionLines;
using Lines = std::vector<std::string>;

// Add covers a comment, a blank line, a line without '=', a quoted value, a repeated key and a
// code page 936 name. The later [add] and the section named like a key check that only the first
// section of a name is read.
TEST(IniReadSection, LinesInFileOrder) {
  IniFile f(
      "[Global]\r\nTotalVersion=2.0\r\n"
      "[Add]\r\n"
      "player.dll=2.1.0.7\r\n"
      "; skin comes later\r\n"
      "\r\n"
      "  skin.dat =  1.0.0.3  \r\n"
      "readme\r\n"
      "quoted=\"x y\"\r\n"
      "player.dll=9\r\n"
      "sub/" + initest::kVersionGbk + ".txt=1\r\n"
      "[player.dll]\r\nType=0\r\n"
      "[add]\r\nlate.dll=1\r\n");
  EXPECT_EQ(readSectionLines(f.path, "ADD"),
            (Lines{"player.dll=2.1.0.7", "skin.dat=1.0.0.3", "readme", "quoted=\"x y\"", "player.dll=9",
                   "sub/版本.txt=1"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // readSection splits the same lines at their first '='; a line without '=' gives an empty value.
  EXPECT_EQ(readSection(f.path, "add"),
            (Pairs{{"player.dll", "2.1.0.7"},
                   {"skin.dat", "1.0.0.3"},
                   {"readme", ""},
                   {"quoted", "\"x y\""},
                   {"player.dll", "9"},
                   {"sub/版本.txt", "1"}}));
  EXPECT_EQ(readSectionLines(f.path, "player.dll"), Lines{"Type=0"});
  EXPECT_EQ(readSectionLines(f.path, "Missing"), Lines{});
  EXPECT_EQ(readSectionLines(f.dir.file("none.ini"), "Add"), Lines{});
}

// Names come once each, in first-seen order. "[ADD]" repeats "Add" without regard to case and is
// dropped. Keys above any section and the commented header give no name, and "[Config]" still
// counts without a line end.
TEST(IniReadSection, SectionNamesInFileOrderEachOnce) {
  IniFile f("k=above any section\r\n[Global]\r\nTotalVersion=2.0\r\n[Add]\r\n[" + initest::kVersionGbk +
            "]\r\n; [commented]\r\n[a]b]\r\n[ADD]\r\nlate=1\r\n[Config]");
  EXPECT_EQ(platform::ini::readSectionNames(f.path), (Lines{"Global", "Add", "版本", "a]b", "Config"}));
  EXPECT_EQ(platform::ini::readSectionNames(f.dir.file("none.ini")), Lines{});
}

TEST(IniReadSection, EmptySectionAndLastSection) {
  IniFile f("[A]\n\n; only a comment\n[B]\nk=v");
  EXPECT_EQ(readSectionLines(f.path, "A"), Lines{});
  EXPECT_EQ(readSectionLines(f.path, "B"), Lines{"k=v"});
}

// Each line is "k0000=" (6) plus 100 characters, or 107 with its terminator. 612 × 107 + 1 = 65485
// fits in 65536; 613 × 107 + 1 = 65592 does not.
TEST(IniReadSection, TakesWholeLinesThatFitTheBuffer) {
  // Lines of 106 characters (212 bytes): the 65536-character buffer holds 612 of them with
  // their terminators and the final one. Counting bytes instead would stop near 307.
  std::string file = "[Add]\r\n";
  Lines expected;
  std::string value;
  for (int i = 0; i < 25; ++i) value += initest::kLostGbk;  // 100 characters
  std::string valueUtf8;
  for (int i = 0; i < 25; ++i) valueUtf8 += "连接中断";
  for (int i = 0; i < 1000; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "k%04d=", i);
    file += name + value + "\r\n";
    expected.push_back(name + valueUtf8);
  }
  IniFile f(file + "[Next]\r\nk=v\r\n");
  Lines got = readSectionLines(f.path, "Add");
  ASSERT_EQ(got.size(), 612u);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << i;

  // A line that would pass the end is left out whole, never cut.
  std::size_t used = 1;
  for (const std::string& line : got) used += platform::utf8Length(line) + 1;
  EXPECT_LE(used, 65536u);
  EXPECT_GT(used + platform::utf8Length(expected[612]) + 1, 65536u);
}

}  // namespace
