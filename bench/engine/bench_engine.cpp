// A product of 50 modules of 2 MiB each, served by nginx on loopback, installed from scratch
// by a whole update run on the real clock, beside a reference that does the same transfer
// work with the usual tools: curl downloads each package and cabextract unpacks it, one module
// after the other. Reported: the run's time less the pauses the run prescribes (1000 ms at its
// start, 100 ms per file put in place), the reference's time, their ratio, and the peak
// resident memory of the run (this process) and of the largest reference tool.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "support/nginx_site.h"
#include "support/temp_dir.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/engine/offer.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/transfer/http_downloader.h"
#include "updatecontrol/transfer/update_log.h"

extern char** environ;

using namespace kwoupgrade;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kModules = 50;
constexpr std::size_t kModuleBytes = 2u << 20;
constexpr double kPrescribedPausesS = (kRunStartPauseMs + kModules * kDeleteSettleMs) / 1000.0;

// Runs argv to its end; returns its exit status and, through `peakKiB`, its peak resident size.
int runTool(const std::vector<std::string>& argv, long* peakKiB) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return -1;
  if (peakKiB && usage.ru_maxrss > *peakKiB) *peakKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

long peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The served product: 50 cabinets of one incompressible 2 MiB module each, and its descriptor.
class Product {
 public:
  Product() {
    web_ = dir_.path() + "www/";
    fs::create_directories(web_);
    std::mt19937_64 random(61);
    std::string bytes(kModuleBytes, '\0');
    std::string work = dir_.path() + "pack/";
    fs::create_directories(work);
    for (int i = 0; i < kModules; ++i) {
      for (std::size_t j = 0; j < bytes.size(); j += 8) {
        uint64_t v = random();
        bytes.replace(j, 8, reinterpret_cast<const char*>(&v), 8);
      }
      std::string name = key(i);
      std::ofstream(work + name, std::ios::binary) << bytes;
      if (runTool({"gcab", "-c", "-z", "-n", web_ + name + ".cab", work + name}, nullptr) != 0)
        throw std::runtime_error("gcab failed");
      fs::remove(work + name);
    }
    nginx_ = std::make_unique<testsupport::NginxSite>(web_);
    if (!nginx_->started()) throw std::runtime_error("nginx: " + nginx_->error());
    std::string text = "[Global]\r\nTotalVersion=2.0.0.1\r\n[Add]\r\n";
    for (int i = 0; i < kModules; ++i) text += key(i) + "=2.0.0.1\r\n";
    for (int i = 0; i < kModules; ++i) text += "[" + key(i) + "]\r\nUrl=" + url(key(i) + ".cab") + "\r\n";
    std::ofstream(web_ + "bench_update.ini", std::ios::binary) << text;
  }

  static std::string key(int i) { return "module" + std::to_string(i) + ".dll"; }
  std::string url(const std::string& name) const { return nginx_->url("/" + name); }
  const std::string& root() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
  std::string web_;
  std::unique_ptr<testsupport::NginxSite> nginx_;
};

Product& product() {
  static Product p;
  return p;
}

// A window side that raises nothing anywhere, so the run's events cost the run nothing more;
// it only notes when the last module was fetched and when the result came, to split the time
// into the fetch phase and the install phase.
class SilentSite : public ControlSite {
 public:
  void RaiseWorkerEvent(int kind, const std::string&, const std::string&, long) override {
    if (kind == kEventUpdateResult) resultAt = Clock::now();
  }
  void RaiseDownloadProgress(long, const std::string&) override { lastFetchAt = Clock::now(); }
  void UpdateTrayIcon(int, const std::string&) override {}
  Answer ShowMessageBox(const std::string&, const std::string&, Buttons) override { return Answer::No; }
  bool ShowNotifier(const std::string&, uint32_t, uint32_t, uint32_t) override { return false; }
  void StartProgressTimer() override {}
  void StopProgressTimer() override {}
  void KillVeltraPlayer() override {}

  Clock::time_point lastFetchAt, resultAt;
};

// Mean time of the reference's repetitions so far.
double referenceTotal = 0;
int referenceRuns = 0;

void BM_ReferenceCurlAndCabextract(benchmark::State& state) {
  Product& p = product();
  long peak = 0;
  for (auto _ : state) {
    std::string out = p.root() + "reference/";
    fs::remove_all(out);
    fs::create_directories(out);
    auto start = Clock::now();
    for (int i = 0; i < kModules; ++i) {
      std::string package = out + "~" + std::to_string(i) + ".tmp";
      if (runTool({"curl", "-s", "-f", "-o", package, p.url(Product::key(i) + ".cab")}, &peak) != 0 ||
          runTool({"cabextract", "-q", "-d", out, package}, &peak) != 0) {
        state.SkipWithError("curl or cabextract failed");
        return;
      }
      fs::remove(package);
    }
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    referenceTotal += seconds;
    ++referenceRuns;
  }
  state.counters["peak_tool_MiB"] = peak / 1024.0;
}

void BM_UpdateRun(benchmark::State& state) {
  Product& p = product();
  std::string control = p.root() + "control/";
  setenv("KWO_REGISTRY", (p.root() + "registry.db").c_str(), 1);
  long peak = 0;
  double overPauses = 0;
  for (auto _ : state) {
    fs::remove_all(control);
    fs::create_directories(control);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(p.root() + "registry.db" + suffix);
    ResetOfferForTesting();
    auto s = std::make_shared<UpdateControlState>();
    s->downloader = std::make_shared<HttpDownloader>();
    s->log = std::make_shared<UpdateLog>(ControlContext{control, [] { return std::string("3.0.2.61"); }});
    auto site = std::make_shared<SilentSite>();
    s->site = site;
    s->localIniPath = control + "bench_update.ini";
    s->remoteIniUrl = p.url("bench_update.ini");
    s->mode = 1;
    s->controlFolder = control;
    s->iniFolder = control;
    resetPeakResident();
    auto start = Clock::now();
    RunUpdate(*s);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, peakResidentKiB());
    if (!fs::exists(control + Product::key(kModules - 1))) {
      state.SkipWithError("the run did not install the product");
      return;
    }
    overPauses = seconds - kPrescribedPausesS;
    state.SetIterationTime(overPauses);
    state.counters["whole_run_s"] = seconds;
    // Each phase less its own prescribed pauses.
    state.counters["fetch_s"] =
        std::chrono::duration<double>(site->lastFetchAt - start).count() - kRunStartPauseMs / 1000.0;
    state.counters["install_s"] = std::chrono::duration<double>(site->resultAt - site->lastFetchAt).count() -
                                  kModules * kDeleteSettleMs / 1000.0;
  }
  platform::registry::releaseConnections();
  state.counters["peak_rss_MiB"] = peak / 1024.0;
  if (referenceRuns > 0) state.counters["vs_reference"] = overPauses / (referenceTotal / referenceRuns);
}

}  // namespace

BENCHMARK(BM_ReferenceCurlAndCabextract)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateRun)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
