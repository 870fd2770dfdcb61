// FindProcessByPath among 500 extra processes (sleeping children of a small program, ended
// when the benchmark ends and by themselves after two minutes): a path run by the child
// started last (the end of the walk) and an existing path that nothing runs (the whole walk).
// Beside it the reference: platform::process::listProcesses(), the walk of /proc it builds on.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/processes.h"
#include "platform/process/spawn.h"
#include "updatecontrol/system/process_control.h"

using namespace kwoupgrade;

namespace {

constexpr int kChildren = 500;

struct Children {
  std::string folder;
  std::vector<pid_t> pids;
  pid_t last = 0;
  bool ok = true;

  std::string copy(const char* name) {
    std::string path = folder + "/" + name;
    std::filesystem::copy_file(BENCH_SLEEPER_PATH, path);
    ::chmod(path.c_str(), 0755);
    return path;
  }
  Children() {
    char tmpl[] = "/tmp/kwobench.XXXXXX";
    folder = mkdtemp(tmpl);
    std::string many = copy("Many.exe");
    copy("Last.exe");
    copy("Idle.exe");
    for (int i = 0; i < kChildren - 1 && ok; ++i) {
      pid_t pid = platform::process::spawnProcess({many, "120"});
      ok = pid > 0;
      if (ok) pids.push_back(pid);
    }
    last = platform::process::spawnProcess({folder + "/Last.exe", "120"});
    if (last > 0) pids.push_back(last);
    ok = ok && last > 0;
  }
  ~Children() {
    for (pid_t pid : pids) platform::process::killProcess(pid);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

Children& children() {
  static Children c;
  return c;
}

void BM_FindProcessByPath(benchmark::State& state) {
  Children& c = children();
  if (!c.ok) return state.SkipWithError("could not start the children");
  const bool running = state.range(0) != 0;
  const std::string path = c.folder + (running ? "/Last.exe" : "/Idle.exe");
  pid_t expected = running ? c.last : 0;
  if (FindProcessByPath(path) != expected) return state.SkipWithError("unexpected result");
  for (auto _ : state) benchmark::DoNotOptimize(FindProcessByPath(path));
  state.counters["processes"] = static_cast<double>(platform::process::listProcesses().size());
}

void BM_ListProcesses(benchmark::State& state) {
  if (!children().ok) return state.SkipWithError("could not start the children");
  for (auto _ : state) benchmark::DoNotOptimize(platform::process::listProcesses());
}

}  // namespace

BENCHMARK(BM_ListProcesses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindProcessByPath)->Arg(1)->Arg(0)->ArgName("running")->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
