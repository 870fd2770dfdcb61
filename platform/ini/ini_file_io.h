// Whole-file reading and atomic replacement for INI writes. Internal to platform/ini.
#pragma once

#include <string>
#include <string_view>

namespace platform::ini::detail {

// Reads a regular file whole. A missing file is not an error (`exists` false, empty text);
// a file that exists but cannot be read, or is not a regular file, is.
bool readWholeFile(const std::string& path, std::string& bytes, bool& exists);

// Replaces the file with `bytes`: a temporary file in the same folder is written, flushed
// to disk and renamed over the original, which keeps its permissions and owner. Readers see
// the old or the new content, never a mix; on failure the original is untouched and the
// temporary file removed. A symbolic link is followed, so the link itself stays.
bool replaceFile(const std::string& path, std::string_view bytes);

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
