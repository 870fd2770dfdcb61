// Running a program (kwoadm above all) to its end from a test, as an operator's script runs it.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
  int exitCode = -1;  // 127: could not be run; 128 + signal: killed
  std::string out, err;
};

// Runs argv (argv[0] a path) in the test's environment changed by `environment` ("NAME=VALUE"
// sets, "NAME" alone removes), stdin from /dev/null, stdout and stderr captured. A program
// still running after a minute is killed, so a hang fails the test instead of stalling it.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// kwoadm with `args`.
ProgramRun runKwoadm(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});

}  // namespace testsupport
