// A program started by a test as its own child: its output goes to files, it runs in a
// process group of its own, and it never outlives the test (the destructor kills and reaps
// what is still running, and the kernel kills it should the test process die first). Waits
// are bounded, so a hanging child fails the test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace updateit {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the test's environment changed by `environment` ("NAME=VALUE"
  // sets, "NAME" alone removes), stdin from /dev/null, stdout and stderr to the files named.
  // Check started(); a program that cannot be run exits with 127.
  ChildProcess(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
               const std::vector<std::string>& environment = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0 || ended_; }
  pid_t pid() const { return pid_; }

  // Waits at most `limit` (real time) for the child to end; true when it has.
  bool wait(std::chrono::milliseconds limit);
  // SIGKILL to the child's process group, then reaps it.
  void kill();
  // SIGTERM to the child, then waits up to five seconds before killing it.
  void stop();

  bool ended() const { return ended_; }
  // The exit status, or 128 + the signal that ended it; -1 while running.
  int exitCode() const { return exitCode_; }

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
};

// A run of a program to its end.
struct Finished {
  int exitCode = -1;
  bool timedOut = false;  // killed after the limit
  std::string out;
  std::string err;
};

// Runs argv to its end, killed after `limit`; output captured through files in `scratch`;
// `environment` as for ChildProcess.
Finished runToEnd(const std::vector<std::string>& argv, const std::string& scratch, std::chrono::milliseconds limit,
                  const std::vector<std::string>& environment = {});

}  // namespace updateit
