#include "platform/ini/ini_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fs/atomic_file.h"
#include "platform/fs/same_filesystem.h"

namespace platform::ini::detail {

// The lock is on the folder that the replacement writes into (a symbolic link's target's).
FolderWriteLock::FolderWriteLock(const std::string& filePath) {
  fd_ = ::open(platform::fs::parentFolder(platform::fs::replacementTarget(filePath)).c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

FolderWriteLock::~FolderWriteLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::ini::detail
