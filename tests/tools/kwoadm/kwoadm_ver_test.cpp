// kwoadm ver / vercmp, run as the administrator runs them.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kwoadm::test {

namespace {

using ToolRun = testsupport::ProgramRun;

// Hands back the run as it is, so tests read exitCode, out and err directly.
ToolRun kwoadm(const std::vector<std::string>& args) { return testsupport::runKwoadm(args); }

TEST(KwoadmVer, PrintsTheFileVersion) {
  testsupport::TempDir dir;
  // Starts with an ELF signature and holds only zeros after it.
  testsupport::writeFile(dir.file("damaged"), std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(100, '\0'));
  testsupport::writeFile(dir.file("text.ini"), "[Global]\r\nTotalVersion=1.0\r\n");
  struct Case {
    std::string file;
    std::string out;
  } cases[] = {
      {VERSIONED_PROGRAM_PATH, "4.3.2.1\n"},
      {VERSIONED_LIBRARY_PATH, "65535.0.7.0\n"},
      {KWOADM_PATH, "\n"},
      {dir.file("text.ini"), "\n"},
      {dir.file("damaged"), "\n"},
  };
  // A file with no version still exits 0 and prints an empty line; this covers the tool itself, a
  // text file and a damaged ELF.
  for (const Case& c : cases) {
    ToolRun r = kwoadm({"ver", c.file});
    EXPECT_EQ(r.exitCode, 0) << c.file << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.file;
  }
}

TEST(KwoadmVer, FailsOnFilesItCannotRead) {
  testsupport::TempDir dir;
  // A missing file and a directory both count as unreadable: exit 1 and nothing on standard
  // output.
  for (const std::string& path : {dir.file("missing.exe"), dir.path()}) {
    ToolRun r = kwoadm({"ver", path});
    EXPECT_EQ(r.exitCode, 1) << path;
    EXPECT_EQ(r.out, "") << path;
    EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
  }
}

TEST(KwoadmVerCmp, PrintsTheSign) {
  struct Case {
    const char* a;
    const char* b;
    const char* out;
  } cases[] = {
      {"1.2", "1.2.0.0", "0\n"},   {"1.10", "1.9", "1\n"},       {"", "0.0.0.1", "-1\n"},
      {"2.x", "2", "0\n"},         {"-1", "0", "-1\n"},          {"99999999999", "-99999999999", "1\n"},
      {"3.0.2.61", "3.0.2.62", "-1\n"},
  };
  for (const Case& c : cases) {
    ToolRun r = kwoadm({"vercmp", c.a, c.b});
    EXPECT_EQ(r.exitCode, 0) << c.a << " " << c.b;
    EXPECT_EQ(r.out, c.out) << c.a << " " << c.b;
  }
}

TEST(KwoadmVer, BadUsageAndHelp) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"ver"}, {"ver", "a", "b"}, {"vercmp", "1"}, {"vercmp", "1", "2", "3"}}) {
    ToolRun r = kwoadm(args);
    EXPECT_EQ(r.exitCode, 2) << args.size();
    // The usage text names the subcommand that was misused.
    EXPECT_NE(r.err.find("usage: kwoadm " + args[0]), std::string::npos) << r.err;
  }
  ToolRun help = kwoadm({"ver", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: kwoadm ver FILE", 0), 0u) << help.out;
  ToolRun overview = kwoadm({"--help"});
  EXPECT_NE(overview.out.find("vercmp"), std::string::npos);
}

}  // namespace

}  // namespace kwoadm::test
