// Child processes of the GUI tests: started with an environment and working folder of their
// own, waited for with a limit, killed by their id when a test ends early.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace plumo::test {

using Env = std::map<std::string, std::string>;

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Starts ARGV with ENV (the whole environment) in CWD ("" keeps ours). Output goes to
  // LOG when given, else is dropped.
  bool start(const std::vector<std::string>& argv, const Env& env, const std::string& cwd = {},
             const std::string& log = {});
  pid_t pid() const { return pid_; }
  bool running();
  // Exit code once ended within LIMIT; -1 when it did not end, 128+n when killed by signal n.
  int wait(std::chrono::milliseconds limit);
  void signal(int sig);
  // SIGTERM, then SIGKILL after LIMIT; reaps.
  void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs ARGV to its end (at most LIMIT) and returns its standard output; EXIT gets its code.
std::string runCapture(const std::vector<std::string>& argv, const Env& env, int* exit = nullptr,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(10000));

// Our own environment as a map.
Env currentEnvironment();

}  // namespace plumo::test
