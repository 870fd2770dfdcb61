/*
 * Finds the running executable, which a mutex-guarded override can replace, the file of a loaded
 * shared object, and the temporary folder.
 */
#include "platform/process/module_path.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::mutex overrideMutex;
std::string overridePath;
}  // namespace

std::string executablePath() {
  {
    std::lock_guard<std::mutex> lock(overrideMutex);
    // A non-empty override wins until it is set back to "".
    if (!overridePath.empty()) return overridePath;
  }
  // The executable never changes while the process runs; every trace object asks for it.
  static const std::string real = [] {
    char buf[PATH_MAX];
    // readlink adds no terminator, so the string is built from the length n.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }();
  return real;
}

void setExecutablePath(const std::string& path) {
  std::lock_guard<std::mutex> lock(overrideMutex);
  overridePath = path;
}

std::string modulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // If realpath fails, the name dladdr gave is returned as it stands.
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string tempFolder() {
  const char* t = std::getenv("TMPDIR");
  std::string folder = (t && *t) ? t : "/tmp";
  // A trailing '/' is added so that callers can append a file name directly.
  if (folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace platform
