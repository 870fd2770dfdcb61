// Programs a test starts as its own children: each runs in a process group of its own with its
// output in files (or dropped), and never outlives the test (the destructor kills and reaps
// what still runs, and the kernel kills it should the test process die first). Waits are
// bounded, so a hanging child fails the test instead of stalling it. Also a forked child that
// runs a function of the test and keeps what it made: "another process" holding a file or a
// named mutex.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

// A whole environment, NAME -> VALUE.
using Environment = std::map<std::string, std::string>;

// The test process's own environment.
Environment currentEnvironment();
// The test's environment changed by `changes`: "NAME=VALUE" sets, "NAME" alone removes.
Environment changedEnvironment(const std::vector<std::string>& changes);

// The full path of `program` found in $PATH, or "".
std::string findInPath(const std::string& program);

class ChildProcess {
 public:
  // Nothing runs until start().
  ChildProcess() = default;
  // Starts argv with the test's environment changed by `environmentChanges` (as for
  // changedEnvironment), stdout and stderr to the files named (emptied first).
  ChildProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               const std::vector<std::string>& environmentChanges = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv (argv[0] a path, or a name looked up in $PATH) with exactly `environment`, in
  // `folder` ("" keeps the test's), stdin from /dev/null, stdout and stderr appended to `log`
  // (a program's log across restarts; "" drops them). A child this object still runs is
  // killed first. False when it could not be forked; a program that cannot be run exits
  // with 127.
  bool start(const std::vector<std::string>& argv, const Environment& environment, const std::string& folder = {},
             const std::string& log = {});
  // The general form: stdout to `outFile`, stderr to `errFile` ("" drops one; the same name for
  // both shares one file), appended when `append`, else emptied first.
  bool start(const std::vector<std::string>& argv, const Environment& environment, const std::string& folder,
             const std::string& outFile, const std::string& errFile, bool append);

  // The child starts with no signal blocked and default handlers unless this is set; then it
  // keeps the starting thread's mask, so a test can have a signal wait, pending, for the
  // program to take it.
  void keepSignalMask(bool keep) { keepSignalMask_ = keep; }

  bool started() const { return pid_ > 0 || ended_; }
  pid_t pid() const { return pid_; }
  // Whether it still runs (an ended child is reaped here).
  bool running();

  // Waits at most `limit` (real time) for the child to end; true when it has.
  bool wait(std::chrono::milliseconds limit);
  // Waits as wait() does; the exit code, or -1 when it still runs (or never started).
  int exitCodeWithin(std::chrono::milliseconds limit);
  void signal(int sig);
  // SIGKILL to the child's process group (it and whatever it started), then reaps it.
  void kill();
  // SIGTERM to the child, then kill() when it has not ended within `limit`.
  void stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

  bool ended() const { return ended_; }
  // The exit status, or 128 + the signal that ended it; -1 while running (or when something
  // else reaped it).
  int exitCode() const { return exitCode_; }

 private:
  bool reap(bool block);

  bool keepSignalMask_ = false;
  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

// A run of a program to its end.
struct ProgramRun {
  int exitCode = -1;      // 127: could not be run; 128 + signal: killed
  bool timedOut = false;  // killed after the limit
  std::string out;
  std::string err;
};

// Runs argv to its end in `folder` ("" keeps the test's), stdin from /dev/null, stdout and
// stderr captured; `environmentChanges` as for ChildProcess. A program still running after
// `limit` is killed, so a hang fails the test instead of stalling it.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {},
                      std::chrono::milliseconds limit = std::chrono::minutes(1), const std::string& folder = {});

#ifdef KWOADM_PATH
// kwoadm with `args`, as an operator's script runs it (the test programs' build names it).
inline ProgramRun runKwoadm(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
  std::vector<std::string> argv{KWOADM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, environment);
}
#endif

// A forked child that runs `setup` (open a file, create a named mutex, ...), reports whether
// that worked and then waits, keeping what it made, until the test lets it exit or kills it.
class ForkedChild {
 public:
  // `setup` runs in the child; whatever it opens stays open there (leak it on purpose).
  explicit ForkedChild(const std::function<bool()>& setup);
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool ready() const { return ready_; }  // setup ran and returned true
  pid_t pid() const { return pid_; }
  void exitNormally();  // lets the child leave through _exit(0) and collects it
  void kill();          // SIGKILL, then collects it

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool ready_ = false;
};

}  // namespace testsupport
