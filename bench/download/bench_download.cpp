// Downloads one 256 MiB file from nginx on loopback with our Download and with
// `curl --http1.0 -s -o FILE URL`, alternately, each run in a fresh process, and reports the
// time ratio and the peak resident memory of both.
//
//   bench_download [rounds] [size in MiB] [folder for the downloaded files]
//
// Each run is a child process: wall time from start to exit, peak memory from wait4's
// ru_maxrss. Our child also reports the time spent inside Download itself.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/nginx_site.h"
#include "support/temp_dir.h"
#include "updatecontrol/transfer/http_downloader.h"

extern char** environ;

using namespace kwoupgrade;

namespace {

using Clock = std::chrono::steady_clock;

struct Run {
  double seconds = 0;    // wall time of the child process
  long peakKiB = 0;      // its peak resident memory
  bool ok = false;
};

void makeFile(const std::string& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<uint64_t> block(1 << 17);  // 1 MiB
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::size_t done = 0; done < size; done += block.size() * 8) {
    for (uint64_t& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min(size - done, block.size() * 8)));
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

// Runs a program to its end; what it prints on stdout goes to `output`.
Run runChild(std::vector<std::string> args, std::string* output = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Run run;
  int out[2];
  if (::pipe(out) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // The previous run's file must not be written back while this one runs.
  ::sync();
  auto start = Clock::now();
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return run;
  }
  std::string text;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (output) *output = text;
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The child: one Download, its own time on stdout.
int childMain(const char* url, const char* target) {
  HttpDownloader downloader;
  auto start = Clock::now();
  bool ok = downloader.Download(url, target, false);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%.6f\n", seconds);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return childMain(argv[2], argv[3]);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 256;
  const std::size_t size = mib << 20;

  if (testsupport::NginxSite::binary().empty()) {
    std::fprintf(stderr, "nginx is not installed\n");
    return 2;
  }
  const char* curl = "/usr/bin/curl";
  if (::access(curl, X_OK) != 0) {
    std::fprintf(stderr, "curl is not installed\n");
    return 2;
  }
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = '\0';

  testsupport::TempDir dir;
  const std::string root = dir.path() + "www/";
  ::mkdir(root.c_str(), 0755);
  const std::string source = root + "big.bin";
  makeFile(source, size);
  testsupport::NginxSite nginx(root);
  if (!nginx.started()) {
    std::fprintf(stderr, "nginx did not start: %s\n", nginx.error().c_str());
    return 2;
  }
  const std::string url = nginx.url("/big.bin");
  std::string outFolder = argc > 3 ? std::string(argv[3]) : dir.path();
  if (outFolder.back() != '/') outFolder += '/';
  const std::string ours = outFolder + "kwo-bench-ours.bin";
  const std::string theirs = outFolder + "kwo-bench-curl.bin";

  // A first run of each warms the page cache and checks the bytes.
  Run warmOurs = runChild({self, "--child", url, ours}, nullptr);
  Run warmCurl = runChild({curl, "--http1.0", "-s", "-o", theirs, url});
  if (!warmOurs.ok || !warmCurl.ok || !sameFile(ours, source) || !sameFile(theirs, source)) {
    std::fprintf(stderr, "a warm-up download failed or differs\n");
    return 1;
  }

  std::vector<double> oursTimes, curlTimes, insideTimes;
  long oursPeak = 0, curlPeak = 0;
  for (int r = 0; r < rounds; ++r) {
    ::unlink(ours.c_str());
    ::unlink(theirs.c_str());
    std::string inside;
    Run a = runChild({self, "--child", url, ours}, &inside);
    ::unlink(ours.c_str());
    Run b = runChild({curl, "--http1.0", "-s", "-o", theirs, url});
    if (!a.ok || !b.ok) {
      std::fprintf(stderr, "round %d failed\n", r);
      return 1;
    }
    oursTimes.push_back(a.seconds);
    insideTimes.push_back(std::atof(inside.c_str()));
    curlTimes.push_back(b.seconds);
    oursPeak = std::max(oursPeak, a.peakKiB);
    curlPeak = std::max(curlPeak, b.peakKiB);
    std::printf("round %d: ours %.3f s (Download %.3f s) %ld KiB, curl %.3f s %ld KiB\n", r + 1, a.seconds,
                insideTimes.back(), a.peakKiB, b.seconds, b.peakKiB);
  }
  ::unlink(ours.c_str());
  ::unlink(theirs.c_str());
  const double body = static_cast<double>(size) / (1 << 20);
  const double ratio = median(oursTimes) / median(curlTimes);
  const double oursPeakMiB = static_cast<double>(oursPeak) / 1024;
  std::printf("body %.0f MiB, %d rounds, files written to %s\n", body, rounds, outFolder.c_str());
  std::printf("median time: ours %.3f s (inside Download %.3f s), curl %.3f s, ratio %.2f (goal <= 1.25)\n",
              median(oursTimes), median(insideTimes), median(curlTimes), ratio);
  std::printf("peak memory: ours %.1f MiB (body + %.1f MiB, goal <= body + 32), curl %.1f MiB\n", oursPeakMiB,
              oursPeakMiB - body, static_cast<double>(curlPeak) / 1024);
  return 0;
}
