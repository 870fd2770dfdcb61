// The folder lock for INI writes. Internal to platform/ini; reading and replacing the file
// itself are platform/fs/atomic_file.h.
#pragma once

#include <string>

namespace platform::ini::detail {

// Serialises the read-modify-write of INI files in one folder between threads and
// processes (an flock on the folder), so two writers never lose each other's change.
// Best effort: when the folder cannot be opened the write goes on and fails by itself.
class FolderWriteLock {
 public:
  explicit FolderWriteLock(const std::string& filePath);
  ~FolderWriteLock();
  FolderWriteLock(const FolderWriteLock&) = delete;
  FolderWriteLock& operator=(const FolderWriteLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace platform::ini::detail
