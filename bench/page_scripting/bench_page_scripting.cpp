// A page inside plumo creating the update control and calling one method, beside the same
// script run by kwohost, in one run.
//
//   bench_page_scripting [--count N]
//
// Both run create_and_call.js, on the same display: N times `new ActiveXObject("tovix.KwoUpgradeCtrl.1")` and
// `SetParentFullPathName(path)` (after a warm-up of 100). The control is a copy of the built
// KwoUpgrade.ocx registered with kwoadm in a temporary registry store. plumo runs on a private
// Xvfb (or $DISPLAY) with its web-process extension; its home page is bench.html, which reports
// its time to the bench's own HTTP server. Prints the time per creation and call of each and
// the ratio page / kwohost.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_stage.h"
#include "platform/text/text.h"
#include "support/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
constexpr const char* kProgId = "tovix.KwoUpgradeCtrl.1";

// The milliseconds in "…ms N…", or -1.
double millisecondsIn(const std::string& text) {
  const auto at = text.find("ms ");
  return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 3);
}

double pageMilliseconds(benchstage::Stage& stage, const std::string& registry, int count, std::string* error) {
  const std::string site = stage.dir + "bench-site/";
  fs::create_directories(site);
  for (const char* file : {"bench.html", "create_and_call.js"})
    fs::copy_file(std::string(BENCH_PAGE_DIR) + "/" + file, site + file, fs::copy_options::overwrite_existing);
  plumo::test::HttpServer server(site);
  const std::string home = server.url("/bench.html?") + kProgId + "&" + std::to_string(count);
  const std::string program = stage.stageProgram(
      "bench-program/", "home=" + home + "\n[scripting]\norigins=" + server.url("") + "\n");
  fs::copy(fs::path(PLUMO_PATH).parent_path() / "web-extensions", program + "web-extensions",
           fs::copy_options::recursive | fs::copy_options::overwrite_existing);

  testsupport::Environment env = stage.env(stage.dir + "bench-state.txt");
  env["KWO_REGISTRY"] = registry;
  testsupport::ChildProcess plumo;
  if (!plumo.start({program + "plumo"}, env, stage.dir, stage.dir + "bench-plumo.log")) {
    *error = "plumo did not start";
    return -1;
  }
  const auto end = std::chrono::steady_clock::now() + 5min;
  while (std::chrono::steady_clock::now() < end) {
    for (const std::string& r : server.requests()) {
      if (r.rfind("/report?", 0) != 0) continue;
      const std::string report = platform::percentDecode(r.substr(8));
      plumo.stop(20s);
      if (report.rfind("ms ", 0) != 0) *error = "the page said: " + report;
      return millisecondsIn(report);
    }
    std::this_thread::sleep_for(50ms);
  }
  *error = "no report from the page within 5 minutes";
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 2000;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_page_scripting [--count N]\n");
      return 2;
    }
  }
  if (count <= 0) count = 2000;

  benchstage::Stage& stage = benchstage::stage();
  const std::string control = stage.dir + "control/";
  fs::create_directories(control);
  fs::copy_file(KWOUPGRADE_OCX_PATH, control + "KwoUpgrade.ocx", fs::copy_options::overwrite_existing);
  const std::string registry = stage.dir + "registry.db";
  ::setenv("KWO_REGISTRY", registry.c_str(), 1);
  auto registered = testsupport::runProgram({KWOADM_PATH, "register", control + "KwoUpgrade.ocx"});
  if (registered.exitCode != 0) {
    std::fprintf(stderr, "kwoadm register failed: %s%s\n", registered.out.c_str(), registered.err.c_str());
    return 1;
  }

  // On the same display as plumo, so the control makes the same windows in both.
  auto hosted = testsupport::runProgram(
      {KWOHOST_PATH, std::string(BENCH_PAGE_DIR) + "/create_and_call.js", kProgId, std::to_string(count)},
      {"DISPLAY=" + stage.display, "NO_AT_BRIDGE=1"}, std::chrono::minutes(5));
  const double kwohostMs = millisecondsIn(hosted.out);
  if (hosted.exitCode != 0 || kwohostMs <= 0) {
    std::fprintf(stderr, "kwohost: exit %d\n%s%s\n", hosted.exitCode, hosted.out.c_str(), hosted.err.c_str());
    return 1;
  }

  std::string error;
  const double pageMs = pageMilliseconds(stage, registry, count, &error);
  if (pageMs <= 0) {
    std::fprintf(stderr, "page in plumo: %s\n", error.c_str());
    return 1;
  }

  std::printf("create + SetParentFullPathName, %d times (after 100 to warm up)\n", count);
  std::printf("  page in plumo : %8.1f ms  %7.1f us each\n", pageMs, pageMs * 1000 / count);
  std::printf("  kwohost       : %8.1f ms  %7.1f us each\n", kwohostMs, kwohostMs * 1000 / count);
  std::printf("  ratio page / kwohost: %.2f\n", pageMs / kwohostMs);
  return 0;
}
