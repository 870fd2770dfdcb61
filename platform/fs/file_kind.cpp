/*
 * Uses stat, which follows symbolic links; any stat failure counts as not a regular file.
 */
#include "platform/fs/file_kind.h"

#include <sys/stat.h>

namespace platform::fs {

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace platform::fs
