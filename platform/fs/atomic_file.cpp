#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/fs/same_filesystem.h"

namespace platform::fs {
namespace {

std::string baseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describe(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + std::strerror(err);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool fail(std::string* error, std::string text, int err) {
  if (error) *error = std::move(text);
  errno = err;
  return false;
}

}  // namespace

std::string replacementTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved)) return resolved;
  return path;
}

FileRead readFileContents(const std::string& path, std::string& bytes, std::string* error) {
  bytes.clear();
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused just below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return FileRead::Missing;
    if (error) *error = describe("cannot open", path, errno);
    return FileRead::Failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file: " + path;
    ::close(fd);
    return FileRead::Failed;
  }
  // The size is a hint only: the file may grow or shrink while it is read.
  std::size_t have = 0;
  bytes.resize(static_cast<std::size_t>(st.st_size) + 4096);
  for (;;) {
    if (have == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = describe("cannot read", path, errno);
      ::close(fd);
      bytes.clear();
      return FileRead::Failed;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  ::close(fd);
  return FileRead::Ok;
}

bool replaceFileContents(const std::string& path, std::string_view bytes, std::string* error,
                         const ReplaceOptions& options) {
  static std::atomic<unsigned> counter{0};
  const std::string target = replacementTarget(path);
  const std::string folder = parentFolder(target);
  struct stat original;
  const bool hadOriginal = ::stat(target.c_str(), &original) == 0;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    const std::string suffix = ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // A name that only just fits must not make the temporary name too long.
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    temp = folder + "/." + baseOf(target).substr(0, room) + suffix;
    // 0666 under the umask, as a newly created file would get.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return fail(error, describe("cannot create", temp, errno), errno);
  }
  if (fd < 0) return fail(error, "no free temporary name beside " + target, EEXIST);

  int err = 0;
  if (!writeAll(fd, bytes)) err = errno;
  if (!err && hadOriginal) {
    // Keeping the owner only works with the rights to do so; not having them is no failure.
    if (::fchown(fd, original.st_uid, original.st_gid) != 0) {
    }
  }
  if (!err) {
    int mode = options.mode >= 0 ? (options.mode & 07777) : hadOriginal ? int(original.st_mode & 07777) : -1;
    if (mode >= 0 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) err = errno;
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(temp.c_str());
    return fail(error, describe("cannot write", target, err), err);
  }
  // The rename reaches the disk with its folder.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace platform::fs
