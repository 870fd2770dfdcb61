// Whole-file reading and crash-safe whole-file replacement: a reader sees the old content or
// the new one, never a mix or a truncated file, also after a crash or with a full disk.
#pragma once

#include <string>
#include <string_view>

namespace platform::fs {

enum class FileRead { Ok, Missing, Failed };

// Reads a regular file whole into `bytes`. Missing: nothing at `path` (not an error). Failed:
// it exists but is not a regular file or cannot be read; `error`, when given, says why.
FileRead readFileContents(const std::string& path, std::string& bytes, std::string* error = nullptr);

struct ReplaceOptions {
  // -1: an existing file keeps its permissions, a new one gets 0666 under the umask.
  // Otherwise the file gets exactly these permission bits.
  int mode = -1;
};

// Replaces the file at `path` with `bytes` (or creates it): a temporary file
// ".<name>.tmp<pid>.<n>" in the same folder (<name> cut short where the whole would exceed
// NAME_MAX) is written, synced and renamed over the original, then the folder is synced. The
// original's owner (where the rights allow) and permissions are kept. A symbolic link is
// followed, so the link itself stays. On failure the original is untouched, the temporary
// file is gone, `error` (when given) says why and errno holds the cause.
bool replaceFileContents(const std::string& path, std::string_view bytes, std::string* error = nullptr,
                         const ReplaceOptions& options = {});

// The file a replacement writes: the target of a symbolic link, the path itself otherwise.
std::string replacementTarget(const std::string& path);

}  // namespace platform::fs
