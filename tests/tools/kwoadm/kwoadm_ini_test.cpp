// kwoadm ini, run as operators' scripts run it.
#include <gtest/gtest.h>

#include "tests/platform/ini/ini_fixture.h"
#include "support/child_process.h"

namespace kwoadm::test {

namespace {
using initest::IniFile;

using ToolRun = testsupport::ProgramRun;

ToolRun kwoadm(const std::vector<std::string>& args) { return testsupport::runKwoadm(args); }

// Holds the shapes the reader must cope with: CRLF lines, a quoted value with a trailing blank, a
// number followed by letters, the kLostGbk bytes, a comment line and a line without '='.
const std::string kDescriptor = "[Global]\r\nTotalVersion = \"2.1.0.7\" \r\nforce=12abc\r\nMsg=" + initest::kLostGbk +
                                "\r\n[Add]\r\nplayer.dll=2.1\r\n; skin\r\nskin.dat = 1.0\r\nreadme\r\n";

TEST(KwoadmIni, ReadsAsTheProgramsRead) {
  IniFile f(kDescriptor);
  // Lookups ignore the case of section and key, strip the quotes and the trailing blank, and print
  // the stored bytes as UTF-8; getint reads the leading digits (12abc gives 12), while a value
  // that is not a number gives 0 and not the default.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"get", f.path, "global", "totalversion"}, "2.1.0.7\n"},
      {{"get", f.path, "Global", "Msg"}, "连接中断\n"},
      {{"get", f.path, "Global", "Missing"}, "\n"},
      {{"get", f.path, "Global", "Missing", "none"}, "none\n"},
      {{"get", f.dir.file("absent.ini"), "Global", "TotalVersion", "0.0"}, "0.0\n"},
      {{"getint", f.path, "Global", "force"}, "12\n"},
      {{"getint", f.path, "Global", "Msg", "5"}, "0\n"},
      {{"getint", f.path, "Global", "Missing"}, "0\n"},
      {{"getint", f.path, "Global", "Missing", "-3"}, "-3\n"},
      {{"section", f.path, "ADD"}, "player.dll=2.1\nskin.dat=1.0\nreadme\n"},
      {{"section", f.path, "Missing"}, ""},
  };
  // Each case's arguments get "ini" in front; a failure names the subcommand and the last
  // argument, so the case can be found.
  for (const Case& c : cases) {
    ToolRun r = kwoadm([&] {
      std::vector<std::string> a{"ini"};
      a.insert(a.end(), c.args.begin(), c.args.end());
      return a;
    }());
    EXPECT_EQ(r.exitCode, 0) << c.args[0] << " " << c.args.back() << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.back();
  }
}

TEST(KwoadmIni, SetWritesInPlace) {
  IniFile f(kDescriptor);
  // Section and key match without regard to case, so GLOBAL/force rewrites the existing force line
  // rather than adding a second one.
  ToolRun r = kwoadm({"ini", "set", f.path, "GLOBAL", "force", "0"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // An unknown section is appended at the end, and the UTF-8 argument is stored as the kLostGbk
  // bytes.
  r = kwoadm({"ini", "set", f.path, "Config", "InstallName", "连接中断"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string expected = kDescriptor;
  // Only the value of force changes; every other byte, the CRLFs and the comment line included,
  // must stay as it was.
  expected.replace(expected.find("12abc"), 5, "0");
  expected += "[Config]\r\nInstallName=" + initest::kLostGbk + "\r\n";
  EXPECT_EQ(f.bytes(), expected);

  // set on this file must yield just the new section, written with CRLF line ends.
  IniFile fresh("", false);
  r = kwoadm({"ini", "set", fresh.path, "Log", "Log", "1"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(fresh.bytes(), "[Log]\r\nLog=1\r\n");
}

TEST(KwoadmIni, ExitCodes) {
  IniFile f(kDescriptor);
  // Exit 2 means misuse (missing or extra arguments, an unknown command, a default getint cannot
  // parse); exit 1 means the write was refused (a folder that is not there, a value with a line
  // break).
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"ini"}, 2},
      {{"ini", "frobnicate", f.path}, 2},
      {{"ini", "get", f.path, "Global"}, 2},
      {{"ini", "get", f.path, "Global", "k", "d", "extra"}, 2},
      {{"ini", "getint", f.path, "Global", "force", "twelve"}, 2},
      {{"ini", "set", f.path, "Global", "force"}, 2},
      {{"ini", "section", f.path}, 2},
      {{"ini", "set", f.dir.file("no/folder/a.ini"), "S", "k", "v"}, 1},
      {{"ini", "set", f.path, "S", "k", "two\nlines"}, 1},
  };
  for (const Case& c : cases) {
    ToolRun r = kwoadm(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    EXPECT_NE(r.err, "") << c.args.back();
  }
  // None of the failing calls may have touched the file.
  EXPECT_EQ(f.bytes(), kDescriptor);

  // --help is not an error: it exits 0 and prints the usage on stdout.
  ToolRun help = kwoadm({"ini", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("kwoadm ini get FILE SECTION KEY [DEFAULT]"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("kwoadm ini section FILE SECTION"), std::string::npos) << help.out;
}

}  // namespace

}  // namespace kwoadm::test
