// An X server of a test's own: Xvfb on a free display number, started as the test's child and
// answering clients when the constructor returns, with a private session bus beside it when
// asked, and the programs a test runs on it (a tray, ...). The shared display of the test run
// is left alone, so a pointer sweep, a tray or a dialog here never disturbs the GUI tests
// running beside. xdotool finds its windows and gives them real pointer and key input. Every
// wait is bounded; the destructor ends the programs, the bus and the server, and reaps them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

struct XServerOptions {
  int width = 1280;
  int height = 1024;
  // A private D-Bus session bus beside the server (busAddress()).
  bool sessionBus = false;
  // The caller drives windows with xdotool: without it installed, skipReason() says so.
  bool xdotool = false;
};

class XServer {
 public:
  explicit XServer(const XServerOptions& options = XServerOptions());
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Whether it runs; when not, skipReason() (a program is not installed) or error() says why.
  bool ok() const { return !name_.empty(); }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }
  // ":N", for XOpenDisplay and $DISPLAY.
  const std::string& name() const { return name_; }
  // "unix:path=..." of the private session bus, "" without one.
  const std::string& busAddress() const { return busAddress_; }
  // What a program on this server has in its environment: DISPLAY (and the bus address),
  // as changes to the test's environment.
  std::vector<std::string> environment() const;

  // Starts argv (looked up in $PATH) on this server, its output to `log` ("" drops it); ended
  // with the server at the latest. -1 when it cannot start.
  pid_t run(const std::vector<std::string>& argv, const std::string& log = {});
  // SIGKILLs and reaps a program started by run().
  void stop(pid_t pid);
  // SIGKILLs and reaps the server itself (the display goes away under its clients).
  void killServer();

  // Runs xdotool with `args` on this server, killed after 10 s.
  ProgramRun xdotool(const std::vector<std::string>& args) const;
  // The ids of the mapped windows whose name matches `pattern` (a regular expression).
  std::vector<std::string> findWindows(const std::string& pattern) const;
  // Waits (at most `limit`) until a mapped window's name matches `pattern`; its id, or "".
  std::string waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) const;
  // Waits (at most `limit`) until no mapped window's name matches `pattern`.
  bool waitUntilGone(const std::string& pattern, std::chrono::milliseconds limit) const;
  // The window's position and size on the screen; false when it cannot be had.
  bool geometry(const std::string& window, int& x, int& y, int& width, int& height) const;

 private:
  bool startServer(const std::string& xvfb, const XServerOptions& options);
  bool startBus();

  TempDir folder_;
  std::unique_ptr<ChildProcess> server_;
  std::unique_ptr<ChildProcess> bus_;
  std::vector<std::unique_ptr<ChildProcess>> programs_;
  std::string name_;
  std::string busAddress_;
  std::string skipReason_;
  std::string error_;
};

}  // namespace testsupport
