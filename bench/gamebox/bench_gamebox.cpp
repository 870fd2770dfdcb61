// Cold start of the game box: from starting plumo to the moment its three panes and its first
// tab have finished loading, and then the memory of plumo and its WebKit processes, beside the
// reference window of minimal_webkit_window.cpp loading the same four pages from the same
// loopback portal (demo/portal). Every start has a fresh, empty WebKit cache. The programs take
// turns, nine starts each. Reported per program: the start time (the mean as the benchmark's
// time, the median in the table at the end), the memory of the process tree (resident and
// proportional) one second after loading and the number of its processes; then the ratios.
//
// Runs on $DISPLAY, or on a private Xvfb when there is none.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "bench_stage.h"
#include "gui_servers.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

struct Sample {
  double seconds = 0;
  double rssMiB = 0, pssMiB = 0;
  int processes = 0;
};

using benchstage::readAll;
using benchstage::Stage;
using benchstage::stage;

// The process and all its descendants.
std::set<pid_t> processTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  DIR* proc = opendir("/proc");
  while (dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat = readAll("/proc/" + std::string(e->d_name) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[pid] = ppid;
  }
  if (proc) closedir(proc);
  std::set<pid_t> tree = {root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, pp] : parent)
      if (tree.count(pp) && tree.insert(pid).second) grew = true;
  }
  return tree;
}

double kibField(const std::string& text, const std::string& name) {
  auto at = text.find("\n" + name + ":");
  if (at == std::string::npos) at = text.rfind(name + ":", 0) == 0 ? 0 : std::string::npos;
  if (at == std::string::npos) return 0;
  return std::atof(text.c_str() + text.find(':', at) + 1);
}

Sample startOnce(const std::vector<std::string>& argv, const std::function<bool(const std::string&)>& loaded) {
  Stage& s = stage();
  std::string stateFile = s.dir + "state" + std::to_string(s.run + 1) + ".txt";
  testsupport::Environment env = s.env(stateFile);
  testsupport::ChildProcess p;
  Sample out;
  auto t0 = Clock::now();
  p.start(argv, env, s.dir);
  while (!loaded(readAll(stateFile))) {
    if (Clock::now() - t0 > 60s || !p.running()) return out;
    std::this_thread::sleep_for(2ms);
  }
  out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  std::this_thread::sleep_for(1s);  // drawn and settled
  for (pid_t pid : processTree(p.pid())) {
    std::string dir = "/proc/" + std::to_string(pid) + "/";
    out.rssMiB += kibField(readAll(dir + "status"), "VmRSS") / 1024;
    out.pssMiB += kibField(readAll(dir + "smaps_rollup"), "Pss") / 1024;
    ++out.processes;
  }
  p.stop(10s);
  return out;
}

std::map<std::string, std::vector<Sample>> results;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double medianOf(const std::vector<Sample>& samples, F field) {
  std::vector<double> v;
  for (const auto& s : samples) v.push_back(field(s));
  return median(v);
}

// The programs and how each tells that it has loaded.
struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::function<bool(const std::string&)> loaded;
};

std::vector<Program> programs() {
  Stage& s = stage();
  std::string dir = s.dir + "program/";
  std::vector<std::string> pages = {"file://" + dir + "leftview/leftbak.html", "file://" + dir + "leftview/top.html",
                                    s.http->url("/box/login.html"), s.http->url("/box/")};
  auto minimalLoaded = [](const std::string& text) { return text == "loaded\n"; };
  std::vector<std::string> minimal = {MINIMAL_WINDOW_PATH}, shared = {MINIMAL_WINDOW_PATH, "--shared"};
  minimal.insert(minimal.end(), pages.begin(), pages.end());
  shared.insert(shared.end(), pages.begin(), pages.end());
  return {
      // The reference: four plain views, a web process each.
      {"minimal", minimal, minimalLoaded},
      // For comparison only: the same window with its views sharing one web process, which
      // saves memory but can stall at start-up (gamebox/web_panes.h says why plumo does not).
      {"shared", shared, minimalLoaded},
      {"plumo", {dir + "plumo"}, [](const std::string& text) {
         return text.find("\npanes.loaded=3\n") != std::string::npos && text.find("\ntab0.loaded=") != std::string::npos &&
                text.find("\ntab0.loaded=0\n") == std::string::npos;
       }}};
}

constexpr int kStarts = 9;

// All starts are made first, the programs taking turns, so that a change in the machine's load
// during the run falls on all of them alike.
void collect() {
  static bool done = false;
  if (done) return;
  done = true;
  auto list = programs();
  for (int i = 0; i < kStarts; ++i)
    for (const auto& p : list) results[p.name].push_back(startOnce(p.argv, p.loaded));
}

void report(benchmark::State& state, const std::string& name) {
  collect();
  const auto& r = results[name];
  std::size_t i = 0;
  for (auto _ : state) {
    const Sample& s = r[i++ % r.size()];
    if (s.seconds == 0) {
      state.SkipWithError("did not finish loading within 60 s");
      return;
    }
    state.SetIterationTime(s.seconds);
  }
  state.counters["rss_MiB"] = medianOf(r, [](const Sample& s) { return s.rssMiB; });
  state.counters["pss_MiB"] = medianOf(r, [](const Sample& s) { return s.pssMiB; });
  state.counters["processes"] = medianOf(r, [](const Sample& s) { return double(s.processes); });
}

void BM_MinimalWebKitWindow(benchmark::State& state) { report(state, "minimal"); }
void BM_MinimalWebKitWindowSharedProcess(benchmark::State& state) { report(state, "shared"); }
void BM_PlumoColdStart(benchmark::State& state) { report(state, "plumo"); }

BENCHMARK(BM_MinimalWebKitWindow)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinimalWebKitWindowSharedProcess)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlumoColdStart)->UseManualTime()->Iterations(kStarts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const auto& m = results["minimal"];
  const auto& p = results["plumo"];
  if (!m.empty() && !p.empty()) {
    auto t = [](const Sample& s) { return s.seconds * 1000; };
    auto rss = [](const Sample& s) { return s.rssMiB; };
    auto pss = [](const Sample& s) { return s.pssMiB; };
    std::printf("\nmedian of %zu starts    plumo   minimal window   ratio (plumo / minimal)\n", p.size());
    std::printf("start to loaded, ms  %8.0f %16.0f   %.2f\n", medianOf(p, t), medianOf(m, t), medianOf(p, t) / medianOf(m, t));
    std::printf("resident, MiB        %8.0f %16.0f   %.2f\n", medianOf(p, rss), medianOf(m, rss),
                medianOf(p, rss) / medianOf(m, rss));
    std::printf("proportional, MiB    %8.0f %16.0f   %.2f\n", medianOf(p, pss), medianOf(m, pss),
                medianOf(p, pss) / medianOf(m, pss));
  }
  const auto& sh = results["shared"];
  if (!sh.empty() && !p.empty()) {
    auto t = [](const Sample& s) { return s.seconds * 1000; };
    auto pss = [](const Sample& s) { return s.pssMiB; };
    std::printf("beside the minimal window with one shared web process: start %.2f, proportional memory %.2f\n",
                medianOf(p, t) / medianOf(sh, t), medianOf(p, pss) / medianOf(sh, pss));
  }
  benchmark::Shutdown();
  return 0;
}
