// With tracing off a TraceFile costs one INI lookup: compare constructing one with a bare
// platform::ini::readInt of the same switch file. The ratio of the two pairs is the figure.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ini/ini.h"
#include "platform/process/module_path.h"
#include "updatecontrol/trace/trace_file.h"

using namespace kwoupgrade;

namespace {

// A host program in a folder of its own; the switch file beside it says Log=0, or is missing.
struct Host {
  std::string folder;
  Host() {
    char tmpl[] = "/tmp/kwobench.XXXXXX";
    folder = mkdtemp(tmpl);
    platform::setExecutablePathForTesting(folder + "/host.exe");
  }
  ~Host() {
    platform::setExecutablePathForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string switchFile() const { return folder + "/host.ini"; }
  void writeSwitch(bool present) const {
    std::filesystem::remove(switchFile());
    if (!present) return;
    FILE* f = std::fopen(switchFile().c_str(), "wb");
    std::fputs("[Config]\r\nInstallName=Unknow\r\n\r\n[Log]\r\nLog=0\r\n", f);
    std::fclose(f);
  }
};

Host& host() {
  static Host h;
  return h;
}

void BM_TraceObjectTracingOff(benchmark::State& state) {
  host().writeSwitch(state.range(0) != 0);
  for (auto _ : state) {
    TraceFile trace;
    trace.Trace("not written %d", 1);
    benchmark::DoNotOptimize(trace.isOpen());
  }
}

void BM_BareIniLookup(benchmark::State& state) {
  host().writeSwitch(state.range(0) != 0);
  const std::string ini = host().switchFile();
  for (auto _ : state) benchmark::DoNotOptimize(platform::ini::readInt(ini, "Log", "Log", 0));
}

// The host path read from /proc/self/exe as in production (the others use the test override,
// which skips that readlink); the switch file beside this program says Log=0 for the run.
void BM_TraceObjectRealHostPath(benchmark::State& state) {
  platform::setExecutablePathForTesting("");
  const std::string ini = TraceFile::defaultSwitchFileName();
  FILE* f = std::fopen(ini.c_str(), "wb");
  if (!f) {
    state.SkipWithError("cannot write the switch file beside the program");
    return;
  }
  std::fputs("[Log]\r\nLog=0\r\n", f);
  std::fclose(f);
  const bool bare = state.range(0) != 0;
  for (auto _ : state) {
    if (bare) {
      benchmark::DoNotOptimize(platform::ini::readInt(ini, "Log", "Log", 0));
    } else {
      TraceFile trace;
      benchmark::DoNotOptimize(trace.isOpen());
    }
  }
  std::remove(ini.c_str());
  platform::setExecutablePathForTesting(host().folder + "/host.exe");
}

// Argument: 1 = switch file present with Log=0, 0 = no switch file.
BENCHMARK(BM_TraceObjectTracingOff)->Arg(1)->Arg(0);
BENCHMARK(BM_BareIniLookup)->Arg(1)->Arg(0);
// Argument: 0 = trace object, 1 = bare lookup of the same switch file.
BENCHMARK(BM_TraceObjectRealHostPath)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
