// What the process-control tests share: a temporary folder standing for the control's folder
// and the host program's (so the trace file lands there, switched on), a private session
// folder for the named guard, no display (the tray sweep only traces), a virtual clock, and
// copies of the fixture program to run under the names that are looked for.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/time/virtual_clock.h"
#include "support/temp_dir.h"

namespace kwoupgrade::test {

// A virtual clock that lets the test act before each pause.
class HookedClock : public platform::VirtualClock {
 public:
  std::function<void(uint32_t ms)> beforeSleep;
  bool sleepFor(uint32_t ms, std::stop_token stop = {}) override {
    if (beforeSleep) beforeSleep(ms);
    return VirtualClock::sleepFor(ms, stop);
  }
};

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Copies the fixture program to dir.file(name) (folders created) and returns the path.
  std::string placeProgram(const std::string& name);
  // Starts the program at `path` (a copy of the fixture); it ends by itself after 60 s.
  pid_t start(const std::string& path);
  // Starts a supervisor (the fixture program from the build, not a copy) that keeps `path`
  // running, restarting it up to `maxStarts` times. Returns the supervisor's id; the first
  // incarnation of `path` runs when this returns (0 when it did not come up).
  pid_t startRestarting(const std::string& path, int maxStarts, pid_t& firstIncarnation);
  // The id of a process running `path` other than `except`, waiting for one up to 5 s.
  pid_t waitForIncarnation(const std::string& path, pid_t except);

  // The trace file's messages (without time stamps), in order.
  std::vector<std::string> traceLines() const;
  // The messages that start with `prefix`.
  std::vector<std::string> traceLinesStartingWith(const std::string& prefix) const;

  // Ends what the test started that is still running.
  void cleanUp();

  testsupport::TempDir dir;
  HookedClock clock;
  std::vector<pid_t> started;

 private:
  std::string savedDisplay_, savedRuntime_;
  bool hadDisplay_ = false, hadRuntime_ = false;
};

bool isRunning(pid_t pid);

}  // namespace kwoupgrade::test
