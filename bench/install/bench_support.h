// Pieces shared by the installation benchmarks: scratch folders, generated data, and running
// a program as a child with its wall time and peak resident memory.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace installbench {

// A folder removed with its contents at the end; `tmpfsSize` mounts a tmpfs on it.
class Scratch {
 public:
  explicit Scratch(const std::string& parent, const std::string& tmpfsSize = {}) {
    std::string tmpl = parent + "/kwobench.XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl + "/";
    if (!path_.empty() && !tmpfsSize.empty()) {
      std::string options = "size=" + tmpfsSize;
      mounted_ = ::mount("kwobench", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
      if (!mounted_) std::fprintf(stderr, "cannot mount a tmpfs (%s)\n", std::strerror(errno));
    }
  }
  ~Scratch() {
    if (path_.empty()) return;
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

struct RunResult {
  int status = -1;
  double seconds = 0;
  long maxRssKiB = 0;
};

// Runs argv (no shell) in `folder` with standard output and error discarded.
inline RunResult runChild(const std::vector<std::string>& argv, const std::string& folder = {}) {
  RunResult r;
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid > 0) ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.maxRssKiB = usage.ru_maxrss;
  return r;
}

// Fast reproducible pseudo-random bytes.
inline void fillRandom(char* out, std::size_t size, uint64_t& state) {
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(out + i, &state, std::min<std::size_t>(8, size - i));
  }
}

// Text-like bytes that compress well but not to nothing.
inline void fillText(char* out, std::size_t size, uint64_t& state) {
  static const char* words[] = {"player ", "update ", "version ", "module ", "cabinet ", "staging ", "folder ",
                                "\r\n", "2.1.0.7 ", "skin ", "default ", "install "};
  std::size_t i = 0;
  while (i < size) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const char* w = words[state % 12];
    std::size_t n = std::min(std::strlen(w), size - i);
    std::memcpy(out + i, w, n);
    i += n;
  }
}

// A file of `size` bytes alternating 256 KiB of text and 256 KiB of random bytes.
inline bool writeMixedFile(const std::string& path, std::size_t size, uint64_t seed) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::vector<char> buffer(kPiece);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool text = true;
  for (std::size_t done = 0; done < size; done += kPiece, text = !text) {
    std::size_t n = std::min(kPiece, size - done);
    if (text) fillText(buffer.data(), n, seed);
    else fillRandom(buffer.data(), n, seed);
    if (std::fwrite(buffer.data(), 1, n, f) != n) {
      std::fclose(f);
      return false;
    }
  }
  return std::fclose(f) == 0;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace installbench
