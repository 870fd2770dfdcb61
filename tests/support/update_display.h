// An X server of a test's own for the update control's windows (Xvfb on a free display
// number, started as the test's child), and xdotool to find those windows and answer them
// with real pointer and key input. The shared display of the test run is left alone, so a
// dialog shown here never disturbs the GUI tests running beside. Every call is bounded in time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace updateit {

class TestDisplay {
 public:
  // Starts Xvfb with one screen of width x height; `scratch` (ending in '/') takes its output.
  // Waits at most 10 s for it to be ready.
  explicit TestDisplay(const std::string& scratch, int width = 1024, int height = 768);
  ~TestDisplay();
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // Whether it runs; when not, skipReason() (Xvfb or xdotool missing) or error() says why.
  bool ok() const { return !name_.empty(); }
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }
  // ":N", for $DISPLAY.
  const std::string& name() const { return name_; }

  // Runs xdotool with `args` on this display, killed after 10 s.
  testsupport::ProgramRun xdotool(const std::vector<std::string>& args) const;
  // The ids of the mapped windows whose name matches `pattern` (a regular expression).
  std::vector<std::string> findWindows(const std::string& pattern) const;
  // Waits (at most `limit`) until a mapped window's name matches `pattern`; its id, or "".
  std::string waitForWindow(const std::string& pattern, std::chrono::milliseconds limit) const;
  // Waits (at most `limit`) until no mapped window's name matches `pattern`.
  bool waitUntilGone(const std::string& pattern, std::chrono::milliseconds limit) const;

  // The window's position and size on the screen; false when it cannot be had.
  bool geometry(const std::string& window, int& x, int& y, int& width, int& height) const;

 private:
  std::string scratch_;
  std::string xdotool_;
  std::unique_ptr<testsupport::ChildProcess> server_;
  std::string name_;
  std::string skipReason_;
  std::string error_;
};

}  // namespace updateit
