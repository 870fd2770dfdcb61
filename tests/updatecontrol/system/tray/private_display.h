// An X server of a test's own (Xvfb on a free display number) and the programs it runs there.
// The shared display of the test run is left alone: a tray manager or a pointer sweep on it
// would disturb the GUI tests that run beside these. Used by the tray tests and benchmarks.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kwoupgrade::test {

class PrivateDisplay {
 public:
  // Starts Xvfb with one screen of the given size and waits (at most 10 s) until it is ready.
  PrivateDisplay(int width = 640, int height = 480);
  // Ends the programs started on it, then the server.
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  bool ok() const { return !name_.empty(); }
  const std::string& error() const { return error_; }
  // ":N", for XOpenDisplay and $DISPLAY.
  const std::string& name() const { return name_; }

  // Starts argv (looked up in $PATH) with DISPLAY set to this server; -1 when it cannot start.
  pid_t run(const std::vector<std::string>& argv);
  // SIGKILLs and collects a program started by run().
  void stop(pid_t pid);
  // SIGKILLs and collects the server itself (the display goes away under its clients).
  void killServer();

 private:
  pid_t server_ = -1;
  std::vector<pid_t> programs_;
  std::string name_;
  std::string error_;
};

}  // namespace kwoupgrade::test
