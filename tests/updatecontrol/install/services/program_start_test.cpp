/*
 * Checks that StartProgram splits a command line at blanks, keeps a quoted part as one word, and
 * runs the first word directly with the rest as literal arguments, so shell syntax is passed
 * through as plain text. Each call that starts a program leaves one "StartProgram" trace line with
 * the full command line.
 */
#include "updatecontrol/install/program_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/updatecontrol/install/support/install_fixture.h"

namespace kwoupgrade::test {

namespace {

using testsupport::fileExists;
using testsupport::readFile;

TEST(StartProgram, RunsTheNamedProgramWithLiteralArgumentsAndNoShell) {
  testsupport::TempDir dir;
  TraceCapture trace(dir.path());
  std::string folder = dir.file("dir with space/");
  ::mkdir(folder.c_str(), 0755);
  std::string program = folder + "prog.sh";
  // Writes its arguments, one a line, then renames the list into place.
  testsupport::writeFile(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.args\"\n");
  ::chmod(program.c_str(), 0755);
  std::string pwned = dir.file("pwned");
  // Semicolons, $(), backticks, pipes, redirection and && would each create a marker file if a
  // shell ran them.
  std::string commandLine = "\"" + program + "\" a;touch " + pwned + "1 $(touch " + pwned + "2) \"two words\" `touch " +
                            pwned + "3` |cat >" + pwned + "4 && touch " + pwned + "5";

  StartProgram(commandLine);

  ASSERT_TRUE(waitUntil([&] { return fileExists(program + ".args"); }));
  // Each blank-separated word, including each shell symbol, arrives as its own argument, and "two
  // words" stays one argument.
  EXPECT_EQ(readFile(program + ".args"), "a;touch\n" + pwned + "1\n$(touch\n" + pwned + "2)\ntwo words\n`touch\n" +
                                             pwned + "3`\n|cat\n>" + pwned + "4\n&&\ntouch\n" + pwned + "5\n");
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(fileExists(pwned + std::to_string(i))) << i;
  EXPECT_EQ(trace.count("StartProgram " + commandLine), 1);
}

TEST(StartProgram, ACommandLineNamingNoProgramStartsNothing) {
  testsupport::TempDir dir;
  TraceCapture trace(dir.path());
  StartProgram("");
  StartProgram("\"" + dir.file("missing program") + "\" arg");
  StartProgram(dir.file(""));  // a folder
  // Of the three calls, only the one naming a missing program leaves a trace line with this
  // prefix.
  EXPECT_EQ(trace.count("StartProgram "), 1);
  EXPECT_EQ(trace.count("StartProgram \"" + dir.file("missing program") + "\" arg"), 1);
}

}  // namespace

}  // namespace kwoupgrade::test
