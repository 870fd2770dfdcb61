#include "process_fixture.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/process/module_path.h"
#include "platform/process/processes.h"
#include "platform/process/spawn.h"
#include "platform/time/clock.h"

namespace kwoupgrade::test {

namespace {

bool restoreEnv(const char* name, bool had, const std::string& value) {
  return had ? ::setenv(name, value.c_str(), 1) == 0 : ::unsetenv(name) == 0;
}

}  // namespace

bool isRunning(pid_t pid) {
  // A process that was killed but not yet collected by its parent has no executable any more.
  std::error_code ec;
  return pid > 0 && !std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).empty();
}

void ProcessTest::SetUp() {
  platform::setExecutablePathForTesting(dir.file("host.exe"));
  testsupport::writeFile(dir.file("host.ini"), "[Log]\r\nLog=1\r\n");
  if (const char* d = std::getenv("DISPLAY")) hadDisplay_ = true, savedDisplay_ = d;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR")) hadRuntime_ = true, savedRuntime_ = r;
  // The sweep after each kill must not move the pointer of a display other tests use.
  ::unsetenv("DISPLAY");
  // The kill guard is session-wide: each test gets a session of its own.
  std::filesystem::create_directories(dir.file("session"));
  ::chmod(dir.file("session").c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", dir.file("session").c_str(), 1);
  platform::setClock(&clock);
}

void ProcessTest::TearDown() {
  cleanUp();
  platform::setClock(nullptr);
  platform::setExecutablePathForTesting("");
  restoreEnv("DISPLAY", hadDisplay_, savedDisplay_);
  restoreEnv("XDG_RUNTIME_DIR", hadRuntime_, savedRuntime_);
}

void ProcessTest::cleanUp() {
  // Supervisors first, so nothing is restarted while the rest goes.
  for (pid_t pid : started) {
    if (pid > 0 && ::kill(pid, 0) == 0) platform::process::killProcess(pid);
  }
  started.clear();
  platform::process::reapExitedChildren();
}

std::string ProcessTest::placeProgram(const std::string& name) {
  std::string path = dir.file(name);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::filesystem::copy_file(MEDIACENTER_FIXTURE_PATH, path, std::filesystem::copy_options::overwrite_existing);
  ::chmod(path.c_str(), 0755);
  return path;
}

pid_t ProcessTest::start(const std::string& path) {
  pid_t pid = platform::process::spawnProcess({path, "60"});
  if (pid > 0) started.push_back(pid);
  return pid;
}

pid_t ProcessTest::startRestarting(const std::string& path, int maxStarts, pid_t& firstIncarnation) {
  pid_t supervisor = platform::process::spawnProcess({MEDIACENTER_FIXTURE_PATH, "supervise", path,
                                                      std::to_string(maxStarts), "60"});
  if (supervisor > 0) started.insert(started.begin(), supervisor);
  firstIncarnation = supervisor > 0 ? waitForIncarnation(path, 0) : 0;
  return supervisor;
}

pid_t ProcessTest::waitForIncarnation(const std::string& path, pid_t except) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& p : platform::process::listProcesses()) {
      if (p.pid != except && platform::process::runsFile(p.pid, path)) return p.pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

std::vector<std::string> ProcessTest::traceLines() const {
  std::vector<std::string> lines;
  if (!testsupport::fileExists(dir.file("host.log"))) return lines;
  std::string text = testsupport::readFile(dir.file("host.log"));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::size_t tab = line.find('\t');
    lines.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> ProcessTest::traceLinesStartingWith(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& line : traceLines()) {
    if (line.rfind(prefix, 0) == 0) out.push_back(line);
  }
  return out;
}

}  // namespace kwoupgrade::test
