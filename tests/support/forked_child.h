// A child process for tests that need "another process" holding something: it is forked, runs
// `setup` (open a file, create a named mutex, ...), reports whether that worked and then waits,
// keeping what it made, until the test lets it exit or kills it.
#pragma once

#include <sys/types.h>

#include <functional>

namespace testsupport {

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
