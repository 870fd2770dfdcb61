#include "gamebox/core/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace plumo {
namespace {

// Copies the file at FROM into the open descriptor TO; false on any read or write error.
bool copyInto(const std::string& from, int to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  return ok;
}

// For a folder without hard links: DEST is created only if it is not there (O_EXCL, so nothing
// is ever overwritten) and filled from PART; a copy that fails part way is removed again.
bool createAndCopy(const std::string& part, const std::string& dest) {
  int out = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (out < 0) return errno == EEXIST;
  bool ok = copyInto(part, out);
  if (::close(out) != 0) ok = false;
  if (!ok) ::unlink(dest.c_str());
  return ok;
}

}  // namespace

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
  bool done = linkError == 0 || linkError == EEXIST;
  // vfat, exFAT and some network shares have no hard links (EPERM, EOPNOTSUPP, ENOSYS, ...).
  if (!done) done = createAndCopy(part, dest);
  fs::remove(part, ec);
  return done;
}

}  // namespace plumo
