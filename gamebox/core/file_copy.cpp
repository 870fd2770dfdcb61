#include "gamebox/core/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace plumo {

int SystemHardLink(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool CopyWithoutOverwrite(const std::string& source, const std::string& dest, const HardLinkFunction& hardLink) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::exists(dest, ec)) return true;
  // The copy is made under a temporary name and linked into place, so DEST is never a
  // half-written file and is never overwritten.
  std::string part = dest + ".part" + std::to_string(::getpid());
  fs::remove(part, ec);
  if (!fs::copy_file(source, part, fs::copy_options::overwrite_existing, ec)) {
    fs::remove(part, ec);
    return false;
  }
  int linkError = hardLink(part, dest);
  fs::remove(part, ec);
  return linkError == 0 || linkError == EEXIST;
}

}  // namespace plumo
