// One INI lookup as the programs make it (open, scan, close on every call) beside GLib's
// GKeyFile doing the same job (load the file, get the value, free), in one run. At the end
// the ratios of the pairs are printed (ours / GKeyFile: below 1 means faster).
#include <benchmark/benchmark.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/ini/ini.h"

namespace {

struct Files {
  std::string dir, descriptor, traceSwitch, missing, huge;
  int lines = 0;
  std::string lastSection;
};

Files& files() {
  static Files f;
  return f;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A remote descriptor of about 2,000 lines: [Global], [Add] and one section per file.
std::string descriptorText(int& lines, std::string& lastSection) {
  std::string s = "[Global]\r\nTotalVersion=2.1.0.7\r\nMinVersion=1.0.0.0\r\nforce=0\r\nShowTask=1\r\nMust=1\r\n"
                  "shortcutName=Game Box\r\nshortcutIcon=images/box.ico\r\nshortcutURL=http://127.0.0.1/box\r\n"
                  "TestInstallName=\r\nTestURL=\r\n\r\n[Add]\r\n";
  lines = 13;
  const int kFiles = 290;
  for (int i = 0; i < kFiles; ++i) {
    s += "file" + std::to_string(i) + ".dll=2.1.0." + std::to_string(i) + "\r\n";
    ++lines;
  }
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "file" + std::to_string(i) + ".dll";
    s += "\r\n[" + name + "]\r\nSubPath=modules/sub" + std::to_string(i % 7) + "\r\nType=" + std::to_string(i % 2) +
         "\r\nUrl=http://127.0.0.1/update/" + name + ".cab\r\nreg=" + std::to_string(i % 3 == 0) + "\r\n";
    lines += 6;
    lastSection = name;
  }
  return s;
}

void setUp() {
  Files& f = files();
  char tmpl[] = "/tmp/bench_ini.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  f.dir = tmpl;
  f.descriptor = f.dir + "/player_update.ini";
  f.traceSwitch = f.dir + "/host.ini";
  f.missing = f.dir + "/missing.ini";
  f.huge = f.dir + "/huge.ini";
  writeFile(f.descriptor, descriptorText(f.lines, f.lastSection));
  writeFile(f.traceSwitch, "[Log]\r\nLog=0\r\n");
  // 100 MB: the wanted key on its third line, then a long tail of other sections.
  {
    std::ofstream out(f.huge, std::ios::binary);
    out << "[Global]\r\nTotalVersion=2.1.0.7\r\n";
    std::string block;
    for (int i = 0; i < 1000; ++i) block += "[s" + std::to_string(i) + "]\r\nkey=some value of a setting\r\n";
    for (std::size_t written = 0; written < 100u * 1024 * 1024; written += block.size()) out << block;
  }
  // Both readers must see the same values in this file.
  GKeyFile* kf = g_key_file_new();
  if (!g_key_file_load_from_file(kf, f.descriptor.c_str(), G_KEY_FILE_NONE, nullptr)) std::abort();
  gchar* v = g_key_file_get_string(kf, f.lastSection.c_str(), "Url", nullptr);
  if (!v || platform::ini::readString(f.descriptor, f.lastSection, "Url") != v) std::abort();
  g_free(v);
  g_key_file_free(kf);
  std::fprintf(stderr, "descriptor: %d lines, %ju bytes\n", f.lines,
               static_cast<std::uintmax_t>(std::filesystem::file_size(f.descriptor)));
}

void tearDown() { std::filesystem::remove_all(files().dir); }

std::string gkeyRead(const std::string& path, const char* section, const char* key) {
  GKeyFile* kf = g_key_file_new();
  std::string out;
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* v = g_key_file_get_string(kf, section, key, nullptr);
    if (v) out = v;
    g_free(v);
  }
  g_key_file_free(kf);
  return out;
}

// First key of the file / last key of the file / a key that is not there (whole file read).
void BM_Ini_FirstKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readString(files().descriptor, "Global", "TotalVersion"));
}
void BM_GKeyFile_FirstKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gkeyRead(files().descriptor, "Global", "TotalVersion"));
}
void BM_Ini_LastKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readString(files().descriptor, files().lastSection, "reg"));
}
void BM_GKeyFile_LastKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gkeyRead(files().descriptor, files().lastSection.c_str(), "reg"));
}
void BM_Ini_MissingKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readString(files().descriptor, "Nowhere", "x", "d"));
}
void BM_GKeyFile_MissingKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gkeyRead(files().descriptor, "Nowhere", "x"));
}
void BM_Ini_Section(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readSection(files().descriptor, "Add"));
}
void BM_GKeyFile_Section(benchmark::State& s) {
  for (auto _ : s) {
    GKeyFile* kf = g_key_file_new();
    g_key_file_load_from_file(kf, files().descriptor.c_str(), G_KEY_FILE_NONE, nullptr);
    gsize n = 0;
    gchar** keys = g_key_file_get_keys(kf, "Add", &n, nullptr);
    for (gsize i = 0; i < n; ++i) g_free(g_key_file_get_string(kf, "Add", keys[i], nullptr));
    g_strfreev(keys);
    g_key_file_free(kf);
  }
}

// The trace switch: what constructing a trace object costs while tracing is off.
void BM_Ini_TraceSwitch(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readInt(files().traceSwitch, "Log", "Log", 0));
}
void BM_GKeyFile_TraceSwitch(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(gkeyRead(files().traceSwitch, "Log", "Log"));
}
void BM_Ini_TraceSwitchMissingFile(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readInt(files().missing, "Log", "Log", 0));
}
// Construction and release of a GKeyFile alone, without any file.
void BM_GKeyFile_NewFreeOnly(benchmark::State& s) {
  for (auto _ : s) {
    GKeyFile* kf = g_key_file_new();
    benchmark::DoNotOptimize(kf);
    g_key_file_free(kf);
  }
}

// A key near the top of a 100 MB file: the scan ends at the answer.
void BM_Ini_HugeFileTopKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readString(files().huge, "Global", "TotalVersion"));
}
// A key that is not there: the whole 100 MB is scanned in 64 KiB blocks.
void BM_Ini_HugeFileMissingKey(benchmark::State& s) {
  for (auto _ : s) benchmark::DoNotOptimize(platform::ini::readString(files().huge, "Nowhere", "x"));
}

BENCHMARK(BM_Ini_FirstKey);
BENCHMARK(BM_GKeyFile_FirstKey);
BENCHMARK(BM_Ini_LastKey);
BENCHMARK(BM_GKeyFile_LastKey);
BENCHMARK(BM_Ini_MissingKey);
BENCHMARK(BM_GKeyFile_MissingKey);
BENCHMARK(BM_Ini_Section);
BENCHMARK(BM_GKeyFile_Section);
BENCHMARK(BM_Ini_TraceSwitch);
BENCHMARK(BM_GKeyFile_TraceSwitch);
BENCHMARK(BM_Ini_TraceSwitchMissingFile);
BENCHMARK(BM_GKeyFile_NewFreeOnly);
BENCHMARK(BM_Ini_HugeFileTopKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ini_HugeFileMissingKey)->Unit(benchmark::kMillisecond);

// Prints as usual and keeps each benchmark's time for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        ns_[r.benchmark_name()] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond ? 1e6 : 1.0);
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    std::printf("\nratio ours / GKeyFile (real time):\n");
    for (const char* what : {"FirstKey", "LastKey", "MissingKey", "Section", "TraceSwitch"}) {
      auto a = ns_.find(std::string("BM_Ini_") + what), b = ns_.find(std::string("BM_GKeyFile_") + what);
      if (a != ns_.end() && b != ns_.end() && b->second > 0)
        std::printf("  %-12s %8.0f ns / %8.0f ns = %.3f\n", what, a->second, b->second, a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  setUp();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  tearDown();
  benchmark::Shutdown();
  return 0;
}
