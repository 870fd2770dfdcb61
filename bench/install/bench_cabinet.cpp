// Unpacking a 200 MiB MSZIP cabinet (made by gcab -z from generated data, half text-like and
// half random) with the control's extractor beside the cabextract command, both as child
// processes in the same run: wall time and peak resident memory, and their ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>

#include "bench_support.h"

namespace {

using installbench::runChild;

constexpr std::size_t kFiles = 8;
constexpr std::size_t kFileSize = 25u << 20;  // 8 x 25 MiB = 200 MiB

struct Setup {
  installbench::Scratch scratch{"/var/tmp"};
  std::string src, package, out;
  bool ok = false;
};
Setup* setup = nullptr;

struct Figures {
  std::vector<double> seconds;
  long maxRssKiB = 0;
};
Figures ours, reference;

bool prepare(Setup& s) {
  s.src = s.scratch.path() + "src/";
  s.package = s.scratch.path() + "package.cab";
  s.out = s.scratch.path() + "out/";
  std::filesystem::create_directories(s.src + "data/sub");
  std::vector<std::string> argv = {"gcab", "-cz", s.package};
  for (std::size_t i = 0; i < kFiles; ++i) {
    std::string name = (i % 2 ? "data/sub/file" : "data/file") + std::to_string(i) + ".bin";
    if (!installbench::writeMixedFile(s.src + name, kFileSize, 0x9E3779B97F4A7C15ull + i)) return false;
    argv.push_back(name);
  }
  auto made = runChild(argv, s.src);
  if (made.status != 0) {
    std::fprintf(stderr, "gcab failed (%d)\n", made.status);
    return false;
  }
  std::fprintf(stderr, "package: %.1f MiB holding %zu MiB (gcab -z took %.1f s)\n",
               std::filesystem::file_size(s.package) / 1048576.0, kFiles * kFileSize >> 20, made.seconds);
  return true;
}

void extractWith(benchmark::State& state, bool useOurs, Figures& figures) {
  if (!setup->ok) {
    state.SkipWithError("no package");
    return;
  }
  for (auto _ : state) {
    std::error_code ec;
    std::filesystem::remove_all(setup->out, ec);
    std::filesystem::create_directories(setup->out);
    auto r = useOurs ? runChild({KWO_CAB_EXTRACT, setup->package, setup->out})
                     : runChild({"cabextract", "-q", "-d", setup->out, setup->package});
    if (r.status != 0) {
      state.SkipWithError("extraction failed");
      return;
    }
    state.SetIterationTime(r.seconds);
    figures.seconds.push_back(r.seconds);
    figures.maxRssKiB = std::max(figures.maxRssKiB, r.maxRssKiB);
  }
  state.counters["peak_rss_KiB"] = static_cast<double>(figures.maxRssKiB);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileSize));
  // The unpacked tree must equal the source.
  if (runChild({"diff", "-r", setup->src + "data", setup->out + "data"}).status != 0)
    state.SkipWithError("unpacked files differ from the source");
}

void BM_ExtractKwo(benchmark::State& state) { extractWith(state, true, ours); }
void BM_ExtractCabextract(benchmark::State& state) { extractWith(state, false, reference); }

BENCHMARK(BM_ExtractCabextract)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractKwo)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup s;
  setup = &s;
  s.ok = !s.scratch.path().empty() && prepare(s);
  if (s.ok) runChild({"cabextract", "-q", "-d", s.out, s.package});  // page cache warm for both
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!ours.seconds.empty() && !reference.seconds.empty()) {
    double t1 = installbench::median(ours.seconds), t0 = installbench::median(reference.seconds);
    std::printf("\nmedian time: kwo %.3f s, cabextract %.3f s, ratio %.3f\n", t1, t0, t1 / t0);
    std::printf("peak RSS:    kwo %ld KiB, cabextract %ld KiB, ratio %.3f\n", ours.maxRssKiB, reference.maxRssKiB,
                static_cast<double>(ours.maxRssKiB) / static_cast<double>(reference.maxRssKiB));
    // What each program holds before it unpacks anything (its libraries and runtime): the
    // extractor runs inside the control's host process, where that is already paid for.
    long base1 = runChild({KWO_CAB_EXTRACT}).maxRssKiB;
    long base0 = runChild({"cabextract", "--version"}).maxRssKiB;
    long net1 = ours.maxRssKiB - base1, net0 = reference.maxRssKiB - base0;
    std::printf("at start:    kwo %ld KiB, cabextract %ld KiB\n", base1, base0);
    std::printf("for the unpacking (peak - start): kwo %ld KiB, cabextract %ld KiB, ratio %.3f\n", net1, net0,
                net0 > 0 ? static_cast<double>(net1) / static_cast<double>(net0) : 0.0);
  }
  return 0;
}
