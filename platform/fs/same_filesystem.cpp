/*
 * Splits off a path's folder and compares the device numbers of a source and a target's folder.
 */
#include "platform/fs/same_filesystem.h"

#include <sys/stat.h>

namespace platform::fs {

std::string parentFolder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are dropped and runs before the last part collapsed: "a//b/" gives "a", and
  // "///" gives "/".
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  while (slash > 0 && p[slash - 1] == '/') --slash;
  return slash == 0 ? "/" : p.substr(0, slash);
}

bool sameFilesystem(const std::string& sourcePath, const std::string& targetPath) {
  struct stat source {}, folder {};
  if (sourcePath.empty() || targetPath.empty()) return false;
  if (::stat(sourcePath.c_str(), &source) != 0) return false;
  // The target's folder is checked since the target may not exist yet.
  if (::stat(parentFolder(targetPath).c_str(), &folder) != 0) return false;
  return source.st_dev == folder.st_dev;
}

}  // namespace platform::fs
