/*
 * Runs a program to its end through updateit::runToEnd with a one-minute limit and a temporary
 * folder made for each run, moving the exit code and both outputs into a ProgramRun.
 */
#include "support/run_program.h"

#include <chrono>

#include "support/temp_dir.h"
#include "support/update_child_process.h"

namespace testsupport {

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  TempDir scratch;
  updateit::Finished f = updateit::runToEnd(argv, scratch.path(), std::chrono::minutes(1), environment);
  return ProgramRun{f.exitCode, std::move(f.out), std::move(f.err)};
}

ProgramRun runKwoadm(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  // KWOADM_PATH must be defined when this file is built.
  std::vector<std::string> argv{KWOADM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, environment);
}

}  // namespace testsupport
