// Throughput of the registry store: value writes and reads, one call = one transaction, and
// two processes writing at once. Each run works on a fresh store in a temporary folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry/registry.h"

namespace {

namespace reg = platform::registry;

constexpr int kOperations = 10000;

// A fresh store for one benchmark, removed afterwards.
class ScratchStore {
 public:
  ScratchStore() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kwobench.XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data()) ? tmpl : std::string();
    ::setenv("KWO_REGISTRY", (dir_ + "/registry.db").c_str(), 1);
  }
  ~ScratchStore() {
    reg::releaseConnections();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
};

reg::Key productKey() {
  reg::Key k;
  reg::Key::create(reg::Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\player_update.ini", reg::Access::Full, k);
  return k;
}

// Sets `count` distinct values through one open key; returns how many calls failed and
// names the first failure on stderr. `longestMs` receives the slowest call.
int setValues(reg::Key& k, const std::string& tag, int count, double* longestMs = nullptr) {
  int failures = 0;
  double longest = 0;
  for (int i = 0; i < count; ++i) {
    auto start = std::chrono::steady_clock::now();
    reg::Status s = k.setString("/opt/firmco/" + tag + std::to_string(i) + ".dll", "/opt/firmco/MyTemp/staged.dll");
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest = std::max(longest, ms);
    if (s != reg::kSuccess && !failures++) {
      std::fprintf(stderr, "set %s%d failed after %.0f ms: %s\n", tag.c_str(), i, ms, reg::statusText(s));
    }
  }
  if (longestMs) *longestMs = longest;
  return failures;
}

void BM_SetValue(benchmark::State& state) {
  ScratchStore store;
  reg::Key k = productKey();
  int i = 0, failures = 0;
  for (auto _ : state) {
    if (k.setString("/opt/firmco/file" + std::to_string(i++) + ".dll", "/opt/firmco/MyTemp/staged.dll") !=
        reg::kSuccess) {
      ++failures;
    }
  }
  if (failures) state.SkipWithError("a set failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetValue)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);

// As the update control writes: open or create the key, set one value, close it.
void BM_CreateKeyAndSetValue(benchmark::State& state) {
  ScratchStore store;
  int i = 0, failures = 0;
  for (auto _ : state) {
    reg::Key k = productKey();
    if (k.setString("/opt/firmco/file" + std::to_string(i++) + ".dll", "/opt/firmco/MyTemp/staged.dll") !=
        reg::kSuccess) {
      ++failures;
    }
  }
  if (failures) state.SkipWithError("a set failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateKeyAndSetValue)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);

void BM_QueryValue(benchmark::State& state) {
  ScratchStore store;
  reg::Key k = productKey();
  setValues(k, "file", 1000);
  int i = 0, failures = 0;
  std::string out;
  for (auto _ : state) {
    if (k.queryString("/opt/firmco/file" + std::to_string(i++ % 1000) + ".dll", out, 260) != reg::kSuccess) {
      ++failures;
    }
  }
  if (failures) state.SkipWithError("a query failed");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QueryValue)->Iterations(kOperations)->Unit(benchmark::kMicrosecond);

// Two processes each set kOperations / 2 values at the same moment; the figure is the wall
// time of both divided by all their calls.
void BM_TwoProcessesSetValue(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchStore store;
    productKey();  // the store exists before the race, so only the writes are measured
    reg::releaseConnections();
    int go[2], slowest[2];
    if (::pipe(go) != 0 || ::pipe(slowest) != 0) {
      state.SkipWithError("pipe");
      return;
    }
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      children[c] = ::fork();
      if (children[c] == 0) {
        ::close(go[1]);
        char byte;
        if (::read(go[0], &byte, 1) != 1) ::_exit(3);
        reg::Key k = productKey();
        double longest = 0;
        int failures = setValues(k, c ? "b" : "a", kOperations / 2, &longest);
        (void)!::write(slowest[1], &longest, sizeof longest);
        ::_exit(failures ? 1 : 0);
      }
    }
    ::close(go[0]);
    ::close(slowest[1]);
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    (void)!::write(go[1], "gg", 2);
    ::close(go[1]);
    bool ok = true;
    for (pid_t child : children) {
      int status = 0;
      ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["us_per_op"] = seconds * 1e6 / kOperations;
    // The slowest single call of either writer: how long one waited for the other's lock.
    double longest = 0, ms = 0;
    while (::read(slowest[0], &ms, sizeof ms) == sizeof ms) longest = std::max(longest, ms);
    ::close(slowest[0]);
    state.counters["longest_call_ms"] = longest;
    if (!ok) state.SkipWithError("a writer failed");
  }
  state.SetItemsProcessed(state.iterations() * kOperations);
}
BENCHMARK(BM_TwoProcessesSetValue)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
