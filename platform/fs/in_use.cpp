/*
 * Walks the numeric entries of /proc and, per process, checks its open descriptors and then its
 * memory mappings against the device and inode of the path, stopping at the first match. A process
 * whose fd folder or maps file cannot be opened counts as not using the file.
 */
#include "platform/fs/in_use.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform::fs {
namespace {

// Empty names fail, so only all-digit entries pass, leaving out "self", "." and "..".
bool isNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool openedBy(const std::string& procDir, const struct stat& target, bool self, std::span<const int> ignored) {
  DIR* d = ::opendir((procDir + "/fd").c_str());
  if (!d) return false;
  int own = ::dirfd(d);
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (!isNumber(e->d_name)) continue;
    int fd = std::atoi(e->d_name);
    // Only for the calling process, this leaves out the descriptor opendir holds on this listing
    // and the ones the caller names.
    if (self && (fd == own || std::find(ignored.begin(), ignored.end(), fd) != ignored.end())) continue;
    struct stat st {};
    // stat follows the fd link to the open file, whose device and inode are then compared with the
    // target's.
    if (::stat((procDir + "/fd/" + e->d_name).c_str(), &st) == 0 && st.st_dev == target.st_dev &&
        st.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

bool mappedBy(const std::string& procDir, const struct stat& target, const std::string& canonical) {
  FILE* f = std::fopen((procDir + "/maps").c_str(), "re");
  if (!f) return false;
  bool found = false;
  char* line = nullptr;
  size_t cap = 0;
  while (::getline(&line, &cap, f) > 0) {
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pathAt = 0;
    // Skips address, permissions and offset, reads "08:01 1234" as major 8, minor 1, inode 1234,
    // and records where the path starts; anonymous mappings have inode 0 and are skipped.
    if (std::sscanf(line, "%*s %*s %*s %x:%x %llu %n", &major, &minor, &inode, &pathAt) < 3 || inode == 0) continue;
    if (makedev(major, minor) == target.st_dev && inode == target.st_ino) {
      found = true;
      break;
    }
    std::string mapped = line + pathAt;
    while (!mapped.empty() && (mapped.back() == '\n' || mapped.back() == ' ')) mapped.pop_back();
    if (!canonical.empty() && mapped == canonical) {
      found = true;
      break;
    }
  }
  std::free(line);
  std::fclose(f);
  return found;
}

}  // namespace

bool isFileInUse(const std::string& path, std::span<const int> ignoredDescriptors) {
  struct stat target {};
  if (path.empty() || ::stat(path.c_str(), &target) != 0) return false;
  char resolved[PATH_MAX];
  std::string canonical = ::realpath(path.c_str(), resolved) ? resolved : "";

  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool inUse = false;
  while (dirent* e = ::readdir(proc)) {
    if (!isNumber(e->d_name)) continue;
    std::string procDir = std::string("/proc/") + e->d_name;
    bool isSelf = std::atoi(e->d_name) == self;
    if (openedBy(procDir, target, isSelf, ignoredDescriptors) || mappedBy(procDir, target, canonical)) {
      inUse = true;
      break;
    }
  }
  ::closedir(proc);
  return inUse;
}

}  // namespace platform::fs
