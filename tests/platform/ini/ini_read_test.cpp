// Reading values the way GetPrivateProfileString / GetPrivateProfileInt do.
#include <gtest/gtest.h>

#include <climits>

#include "ini_fixture.h"
#include "platform/ini/ini.h"
#include "platform/text/text.h"

namespace {
using initest::IniFile;
using platform::ini::readInt;
using platform::ini::readString;

// One row of the table in FollowsTheProfileRules. It holds a whole file image as raw bytes, the
// section and key asked for, and what readString must return when its default is "DEF"; what
// labels a failing row.
struct StringCase {
  const char* what;
  std::string file;
  std::string section, key;
  std::string expected;  // with default "DEF"
};

// Shared file image with CR LF line ends, so several rows differ only in the names they ask for.
// The inner blank in "Game Box" shows that only outer blanks are trimmed.
const std::string kGlobal = "[Global]\r\nTotalVersion=2.1.0.7\r\nshortcutName=Game Box\r\n";

// Each row isolates one rule. Names in the file are code page 936 bytes while names given are
// UTF-8, so matching goes through conversion. The kTrailUpperGbk and kTrailBracketGbk rows check
// that case folding and the search for ']' work on whole characters, not single bytes.
const StringCase kStringCases[] = {
    {"plain value", kGlobal, "Global", "TotalVersion", "2.1.0.7"},
    {"names without regard to case", kGlobal, "gLOBAL", "totalversion", "2.1.0.7"},
    {"blanks around the names given", kGlobal, " Global\t", " TotalVersion ", "2.1.0.7"},
    {"missing key", kGlobal, "Global", "MinVersion", "DEF"},
    {"missing section", kGlobal, "Add", "TotalVersion", "DEF"},
    {"empty key name", "[S]\n=v\n", "S", "", "DEF"},
    {"inner blanks kept", kGlobal, "Global", "shortcutName", "Game Box"},
    {"blanks around key, '=' and value", "[S]\n\t k \t=  v w \t\n", "S", "k", "v w"},
    {"indented section header", "  [S]  \nk=v\n", "S", "k", "v"},
    {"text after the header's ']'", "[S] ; the settings\nk=v\n", "S", "k", "v"},
    {"name runs to the last ']'", "[a]b]\nk=v\n", "a]b", "k", "v"},
    {"'[' without ']' is no header", "[S]\n[broken\nk=v\n", "S", "k", "v"},
    {"present but empty value", "[S]\nk=\n", "S", "k", ""},
    {"blank value", "[S]\nk=   \n", "S", "k", ""},
    {"double quotes removed", "[S]\nk=\"a b\"\n", "S", "k", "a b"},
    {"single quotes removed", "[S]\nk='a b'\n", "S", "k", "a b"},
    {"blanks outside the quotes go first", "[S]\nk=  \" a \"  \n", "S", "k", " a "},
    {"only one pair removed", "[S]\nk=\"\"x\"\"\n", "S", "k", "\"x\""},
    {"quotes that do not match stay", "[S]\nk=\"x'\n", "S", "k", "\"x'"},
    {"a lone quote stays", "[S]\nk=\"\n", "S", "k", "\""},
    {"empty quotes", "[S]\nk=\"\"\n", "S", "k", ""},
    {"inner quotes stay", "[S]\nk=a\"b\"\n", "S", "k", "a\"b\""},
    {"'=' inside the value", "[S]\nUrl=http://h/p?a=1&b=2\n", "S", "Url", "http://h/p?a=1&b=2"},
    {"first of two equal keys", "[S]\nk=1\nK=2\n", "S", "k", "1"},
    {"first of two equal sections", "[S]\nk=1\n[T]\nk=3\n[s]\nk=2\nj=4\n", "S", "k", "1"},
    {"a later section of the same name is not searched", "[S]\nk=1\n[s]\nj=4\n", "S", "j", "DEF"},
    {"keys above the first section", "k=1\n[S]\n", "S", "k", "DEF"},
    {"key of the next section", "[S]\na=1\n[T]\nk=2\n", "S", "k", "DEF"},
    {"comment lines", "[S]\n;k=1\n  ; k=2\nk=3\n", "S", "k", "3"},
    {"a comment is no key", "[S]\n;k=1\n", "S", ";k", "DEF"},
    {"'#' is no comment", "[S]\n#k=1\n", "S", "#k", "1"},
    {"line without '=' is no value", "[S]\nk\nk=2\n", "S", "k", "2"},
    {"LF line ends", "[S]\nk=v\n", "S", "k", "v"},
    {"lone CR line ends", "[S]\rk=v\rj=w", "S", "j", "w"},
    {"mixed line ends", "[S]\r\nk=v\nj=w\r", "S", "j", "w"},
    {"last line without a line end", "[S]\r\nk=v", "S", "k", "v"},
    {"NUL ends the line's text", std::string("[S]\nk=ab\0cd\nj=2\n", 16), "S", "k", "ab"},
    {"UTF-8 byte-order mark before the first header", "\xEF\xBB\xBF[S]\r\nk=v\r\n", "S", "k", "v"},
    {"code page 936 value", "[S]\r\nmsg=" + initest::kLostGbk + "\r\n", "S", "msg", "连接中断"},
    {"code page 936 names given in UTF-8",
     "[" + initest::kUpdateGbk + "]\r\n" + initest::kVersionGbk + "=3.0\r\n", "更新", "版本", "3.0"},
    // A second byte equal to 'A' must not be folded to match one equal to 'a'.
    {"double-byte names are not case-folded", "[" + initest::kTrailUpperGbk + "]\nk=v\n", "乤", "k", "DEF"},
    {"double-byte name with itself", "[" + initest::kTrailUpperGbk + "]\nk=v\n", "丄", "k", "v"},
    // A second byte equal to ']' must not end the section name.
    {"']' as a second byte", "[" + initest::kTrailBracketGbk + "] " + initest::kTrailBracketGbk + "\nk=v\n", "乚", "k",
     "v"},
};

// Each row builds its own IniFile in its own temporary folder, so no row can see another row's
// file.
TEST(IniReadString, FollowsTheProfileRules) {
  for (const StringCase& c : kStringCases) {
    IniFile f(c.file);
    // The loop reports no row number, so c.what names the failing row.
    EXPECT_EQ(readString(f.path, c.section, c.key, "DEF"), c.expected) << c.what;
  }
}

// Values are cut at 259 characters, counted as characters after conversion, not as bytes in the
// file.
TEST(IniReadString, SeesAtMost259Characters) {
  // 300 Chinese characters: 600 bytes in the file, but the cut counts characters.
  std::string gbk, utf8;
  // 75 copies of the four-character string make 300 characters: 600 bytes in code page 936 and 900
  // in UTF-8. A cut by bytes of either kind would land somewhere other than 259 characters.
  for (int i = 0; i < 75; ++i) {
    gbk += initest::kLostGbk;
    utf8 += "连接中断";
  }
  // Three values: one over the limit in double-byte characters, one of 302 characters whose quotes
  // enclose 300, and one exactly at the limit.
  IniFile f("[S]\r\nlong=" + gbk + "\r\nquoted=\"" + std::string(300, 'x') + "\"\r\nexact=" +
            std::string(259, 'y') + "\r\n");
  // 259 characters are 64 whole copies (256) plus the first three characters of the next one.
  std::string v = readString(f.path, "S", "long");
  EXPECT_EQ(platform::utf8Length(v), 259u);
  // utf8Prefix(utf8, 259) is the first 259 characters of the UTF-8 spelling, so this checks the
  // converted text as well as the count.
  EXPECT_EQ(v, platform::utf8Prefix(utf8, 259));
  // The quotes go before the cut, so no quote is left at either end.
  EXPECT_EQ(readString(f.path, "S", "quoted"), std::string(259, 'x'));
  // A value of exactly 259 characters passes uncut, so the limit includes the 259th character.
  EXPECT_EQ(readString(f.path, "S", "exact"), std::string(259, 'y'));
  // The default fills the same buffer.
  EXPECT_EQ(platform::utf8Length(readString(f.path, "S", "missing", utf8)), 259u);
}

// A default is trimmed at its end only: "  a b  " comes back as "  a b", with its leading blanks
// kept.
TEST(IniReadString, DefaultLosesTrailingSpaces) {
  IniFile f(kGlobal);
  EXPECT_EQ(readString(f.path, "Global", "missing", "  a b  "), "  a b");
  // With no default given, a missing key reads as the empty string.
  EXPECT_EQ(readString(f.path, "Global", "missing"), "");
  // A file that does not exist gives the default, not an error.
  EXPECT_EQ(readString(f.dir.file("none.ini"), "Global", "TotalVersion", "1.0"), "1.0");
}

// Reads only a leading optional sign and the decimal digits after it. Reading stops at the first
// non-digit. A value with no digits gives 0, not the default; only a value that is empty once its
// quotes are removed gives the default.
TEST(IniReadInt, ReadsLeadingDecimalDigits) {
  struct Case {
    std::string value;
    int expected;  // default 77
  } cases[] = {
      {"12", 12},
      {"12abc", 12},
      {"abc", 0},
      {"  -5", -5},
      {"+7", 7},
      {"- 5", 0},
      {"-", 0},
      {"007", 7},
      {"12 34", 12},
      {"0x10", 0},
      {"1.9", 1},
      {"\"42\"", 42},  // the quotes go first, as for strings
      {"", 77},        // present but empty reads as missing
      {"\"\"", 77},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      // Beyond the int range the value saturates.
      {"2147483648", INT_MAX},
      {"99999999999999999999", INT_MAX},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999", INT_MIN},
  };
  // Each value is written under Log in section Log but asked for as "log" and "LOG", so every row
  // also checks case-blind matching.
  for (const Case& c : cases) {
    IniFile f("[Log]\r\nLog=" + c.value + "\r\n");
    EXPECT_EQ(readInt(f.path, "log", "LOG", 77), c.expected) << "\"" << c.value << "\"";
  }
  // The section is present but the key is not: the default -3 comes back. A missing file with no
  // default gives 0.
  IniFile f("[Log]\r\n");
  EXPECT_EQ(readInt(f.path, "Log", "Log", -3), -3);
  EXPECT_EQ(readInt(f.dir.file("none.ini"), "Log", "Log"), 0);
}

// The file starts with FF FE, so it is read as UTF-16LE. Its text reaches the caller as UTF-8
// without passing through code page 936, which has no form for the emoji or the Hangul.
TEST(IniReadString, Utf16FileWithByteOrderMark) {
  // Characters code page 936 cannot hold come through a UTF-16 file intact.
  IniFile f(initest::utf16leFile(u"[Global]\r\nName = \"连接中断😀한\" \r\nTotalVersion=1.0\r\n[Add]\r\na.dll=2\r\n"));
  // The blanks around "=" and outside the quotes go before the quotes come off, as in single-byte
  // files.
  EXPECT_EQ(readString(f.path, "GLOBAL", "name"), "连接中断😀한");
  EXPECT_EQ(readInt(f.path, "Global", "TotalVersion", 9), 1);
  EXPECT_EQ(readString(f.path, "Add", "a.dll"), "2");
  // Name exists only in Global, and Add is searched on its own, so the default comes back.
  EXPECT_EQ(readString(f.path, "Add", "Name", "none"), "none");
  EXPECT_EQ(platform::ini::readSectionLines(f.path, "Add"), std::vector<std::string>{"a.dll=2"});
}

}  // namespace
