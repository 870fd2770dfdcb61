#include "platform/sync/named_mutex.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::sync {
namespace {

int flockRetry(int fd, int op) {
  int r;
  do r = ::flock(fd, op);
  while (r != 0 && errno == EINTR);
  return r;
}

int openLockFile(const std::string& path) {
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// A folder only this user may use: a real directory (not a link) owned by the caller.
bool ensurePrivateFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return false;
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

// The file name for a mutex name: safe characters kept, the rest %XX, long names shortened.
std::string encodeName(std::string_view name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' ||
                c == '}' || c == '.' || c == '_' || c == '-';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  constexpr std::size_t kMax = 200;  // leaves room for the suffixes within NAME_MAX
  if (out.size() > kMax) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a of the whole name
    for (unsigned char c : name) {
      h ^= c;
      h *= 1099511628211ull;
    }
    char tail[24];
    std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, 180) + tail;
  }
  return out;
}

}  // namespace

std::string NamedMutex::sessionFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && runtime[0] == '/') {
    folder = std::string(runtime) + "/kwo-mutex";
  } else {
    folder = "/tmp/kwo-" + std::to_string(::geteuid());
  }
  if (!ensurePrivateFolder(folder)) return {};
  return folder + "/";
}

NamedMutex NamedMutex::create(std::string_view name, bool initialOwner) {
  NamedMutex h;
  if (name.empty()) {
    h.error_ = EINVAL;
    return h;
  }
  std::string folder = sessionFolder();
  if (folder.empty()) {
    h.error_ = errno;
    return h;
  }
  std::string base = folder + encodeName(name);

  // The test "is anybody else holding it?" and taking our own shared hold must be one step,
  // or two creators could both see the name free: every creator does it under the gate.
  int gate = openLockFile(folder + ".gate");
  if (gate < 0 || flockRetry(gate, LOCK_EX) != 0) {
    h.error_ = errno;
    if (gate >= 0) ::close(gate);
    return h;
  }
  int existFd = openLockFile(base + ".mutex");
  int ownerFd = existFd >= 0 ? openLockFile(base + ".owner") : -1;
  if (existFd < 0 || ownerFd < 0) {
    h.error_ = errno;
    if (existFd >= 0) ::close(existFd);
    ::close(gate);
    return h;
  }
  bool existed;
  if (flockRetry(existFd, LOCK_EX | LOCK_NB) == 0) {
    existed = false;
  } else if (errno == EWOULDBLOCK) {
    existed = true;
  } else {
    h.error_ = errno;
    ::close(ownerFd);
    ::close(existFd);
    ::close(gate);
    return h;
  }
  // Exclusive holds are only ever taken under the gate, so the shared hold cannot wait.
  flockRetry(existFd, LOCK_SH);
  h.existFd_ = existFd;
  h.ownerFd_ = ownerFd;
  h.existed_ = existed;
  if (initialOwner && !existed) {
    // A handle of a process that is just ending may still hold ownership for a moment after
    // its shared hold went (the kernel closes its files one by one): give it up to a second.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (flockRetry(ownerFd, LOCK_EX | LOCK_NB) == 0) {
        h.owned_ = 1;
        break;
      }
      ::usleep(10000);
    }
  }
  ::close(gate);
  return h;
}

NamedMutex::NamedMutex(NamedMutex&& other) noexcept
    : existFd_(std::exchange(other.existFd_, -1)),
      ownerFd_(std::exchange(other.ownerFd_, -1)),
      owned_(std::exchange(other.owned_, 0)),
      existed_(std::exchange(other.existed_, false)),
      error_(std::exchange(other.error_, 0)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    close();
    existFd_ = std::exchange(other.existFd_, -1);
    ownerFd_ = std::exchange(other.ownerFd_, -1);
    owned_ = std::exchange(other.owned_, 0);
    existed_ = std::exchange(other.existed_, false);
    error_ = std::exchange(other.error_, 0);
  }
  return *this;
}

bool NamedMutex::tryLock() {
  if (!isOpen()) return false;
  if (owned_ > 0) {
    ++owned_;
    return true;
  }
  if (flockRetry(ownerFd_, LOCK_EX | LOCK_NB) != 0) return false;
  owned_ = 1;
  return true;
}

bool NamedMutex::unlock() {
  if (!isOpen() || owned_ == 0) return false;
  if (--owned_ == 0) flockRetry(ownerFd_, LOCK_UN);
  return true;
}

void NamedMutex::close() {
  // Ownership goes before the shared hold, so a name that looks free is never still owned.
  if (ownerFd_ >= 0) ::close(ownerFd_);
  if (existFd_ >= 0) ::close(existFd_);
  ownerFd_ = existFd_ = -1;
  owned_ = 0;
  existed_ = false;
}

}  // namespace platform::sync
