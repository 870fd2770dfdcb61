// The throttled copy of 1 GiB across filesystems (disk -> tmpfs and tmpfs -> disk) beside
// cp, in the same run. The copy is slower by design: it pauses after every 2 MiB chunk for
// half the time the chunk took (at most 50 ms), and it syncs the finished file before
// renaming it onto the target, which cp does not (cp followed by sync of the file is shown
// for that part). Medians of three runs, the page cache warm.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "bench_support.h"
#include "updatecontrol/install/staging.h"

using namespace kwoupgrade;

namespace {

using installbench::runChild;

constexpr std::size_t kSize = 1u << 30;

struct Setup {
  installbench::Scratch disk{"/var/tmp"};
  installbench::Scratch memory{"/tmp", "2300m"};  // a source and a target of 1 GiB
  bool ok = false;
};
Setup* setup = nullptr;
std::map<std::string, std::vector<double>> seconds;

enum class Copier { Throttled, Cp, CpThenSync };

void copyWith(benchmark::State& state, Copier copier, bool fromDisk) {
  if (!setup->ok) {
    state.SkipWithError("no scratch folders");
    return;
  }
  std::string source = (fromDisk ? setup->disk.path() : setup->memory.path()) + "source.bin";
  std::string target = (fromDisk ? setup->memory.path() : setup->disk.path()) + "target.bin";
  const char* names[] = {"CopyFileThrottled", "cp", "cp+sync"};
  std::string key = std::string(names[static_cast<int>(copier)]) + (fromDisk ? " disk->tmpfs" : " tmpfs->disk");
  for (auto _ : state) {
    ::unlink(target.c_str());
    double s;
    if (copier == Copier::Throttled) {
      auto start = std::chrono::steady_clock::now();
      bool ok = CopyFileThrottled(source, target);
      s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        state.SkipWithError("copy failed");
        return;
      }
    } else {
      auto r = runChild({"cp", source, target});
      if (r.status != 0) {
        state.SkipWithError("cp failed");
        return;
      }
      s = r.seconds;
      // The throttled copy syncs its file before the rename; this one shows what that costs.
      if (copier == Copier::CpThenSync) s += runChild({"sync", target}).seconds;
    }
    state.SetIterationTime(s);
    seconds[key].push_back(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
  ::unlink(target.c_str());
}

void BM_CpDiskToTmpfs(benchmark::State& state) { copyWith(state, Copier::Cp, true); }
void BM_ThrottledDiskToTmpfs(benchmark::State& state) { copyWith(state, Copier::Throttled, true); }
void BM_CpTmpfsToDisk(benchmark::State& state) { copyWith(state, Copier::Cp, false); }
void BM_CpSyncTmpfsToDisk(benchmark::State& state) { copyWith(state, Copier::CpThenSync, false); }
void BM_ThrottledTmpfsToDisk(benchmark::State& state) { copyWith(state, Copier::Throttled, false); }

BENCHMARK(BM_CpDiskToTmpfs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThrottledDiskToTmpfs)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpTmpfsToDisk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpSyncTmpfsToDisk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ThrottledTmpfsToDisk)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup s;
  setup = &s;
  s.ok = !s.disk.path().empty() && s.memory.mounted() &&
         installbench::writeMixedFile(s.disk.path() + "source.bin", kSize, 1) &&
         installbench::writeMixedFile(s.memory.path() + "source.bin", kSize, 2);
  ::sync();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const char* direction : {" disk->tmpfs", " tmpfs->disk"}) {
    auto& mine = seconds[std::string("CopyFileThrottled") + direction];
    auto& cp = seconds[std::string("cp") + direction];
    if (mine.empty() || cp.empty()) continue;
    double t1 = installbench::median(mine), t0 = installbench::median(cp);
    std::printf("%s: CopyFileThrottled %.3f s, cp %.3f s, ratio %.2f", direction + 1, t1, t0, t1 / t0);
    auto& synced = seconds[std::string("cp+sync") + direction];
    if (!synced.empty()) {
      double t2 = installbench::median(synced);
      std::printf("; cp+sync %.3f s, ratio %.2f", t2, t1 / t2);
    }
    std::printf("\n");
  }
  return 0;
}
