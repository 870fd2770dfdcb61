/*
 * Unpacks a cabinet package into a staging folder through libmspack, handing the library a table
 * of POSIX file and memory functions so that its reads, writes and complaints go to file
 * descriptors and the trace file. ExtractCabinet opens the cabinet, refuses sets of several
 * cabinets, and checks every member name with StagedMemberPath before anything is written. It then
 * takes each member in turn: it creates the member's folders, reserves a temporary name beside the
 * target, lets libmspack extract into it, sets the mode and renames it over the target.
 * Decompressor holds the decompressor and the open cabinet so that every return closes both, in
 * that order.
 */
#include "updatecontrol/install/cabinet.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/fs/same_filesystem.h"
#include "platform/text/text.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// libmspack's file handle in our I/O system.
struct CabFile : mspack_file {
  // -1 until cabOpen stores a descriptor; the name is kept only for cabMessage's trace lines.
  int fd = -1;
  std::string name;
};

// Unknown libmspack modes give null. For writes, O_NOFOLLOW makes open fail on a symbolic link at
// the path. Mode 0600 matters only when the file is created, and an open interrupted by a signal
// is retried.
mspack_file* cabOpen(mspack_system*, const char* filename, int mode) {
  int flags;
  switch (mode) {
    case MSPACK_SYS_OPEN_READ: flags = O_RDONLY; break;
    case MSPACK_SYS_OPEN_WRITE: flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW; break;
    case MSPACK_SYS_OPEN_UPDATE: flags = O_RDWR; break;
    case MSPACK_SYS_OPEN_APPEND: flags = O_WRONLY | O_APPEND; break;
    default: return nullptr;
  }
  int fd;
  do fd = ::open(filename, flags | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  // Allocation failure must reach libmspack as null rather than as an exception through its C
  // code, so the descriptor is closed here instead of leaking.
  auto* file = new (std::nothrow) CabFile;
  if (!file) {
    ::close(fd);
    return nullptr;
  }
  file->fd = fd;
  file->name = filename;
  return file;
}

void cabClose(mspack_file* file) {
  auto* f = static_cast<CabFile*>(file);
  if (!f) return;
  ::close(f->fd);
  delete f;
}

// One read call: it returns the byte count, which may be short, 0 at end of file or -1 on error.
int cabRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = static_cast<CabFile*>(file);
  if (!f || bytes < 0) return -1;
  ssize_t n;
  do n = ::read(f->fd, buffer, static_cast<std::size_t>(bytes));
  while (n < 0 && errno == EINTR);
  return static_cast<int>(n);
}

// Loops because write may take fewer bytes than asked. A zero-byte write counts as failure so the
// loop cannot spin, so a partial count is never returned.
int cabWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = static_cast<CabFile*>(file);
  if (!f || bytes < 0) return -1;
  int done = 0;
  while (done < bytes) {
    ssize_t n = ::write(f->fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<int>(n);
  }
  return done;
}

// Any mode other than start or current is taken as from the end. Success gives 0, not the new
// offset.
int cabSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = static_cast<CabFile*>(file);
  if (!f) return -1;
  int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

off_t cabTell(mspack_file* file) {
  auto* f = static_cast<CabFile*>(file);
  return f ? ::lseek(f->fd, 0, SEEK_CUR) : -1;
}

// libmspack's own system prints its complaints to stderr; the control's failures belong in
// its trace file.
void cabMessage(mspack_file* file, const char* format, ...) {
  // vsnprintf cuts a longer message at 1023 bytes plus the terminator.
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  auto* f = static_cast<CabFile*>(file);
  TraceFile trace;
  trace.Trace("cabinet %s: %s", f ? f->name.c_str() : "", text);
}

void* cabAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void cabFree(void* pointer) { std::free(pointer); }
// libmspack passes the source first, so the arguments are swapped for memmove, which also allows
// overlapping ranges.
void cabCopy(void* source, void* target, size_t bytes) { std::memmove(target, source, bytes); }

// Positional in mspack_system's field order; the last field is left null.
mspack_system cabSystem = {cabOpen, cabClose, cabRead, cabWrite, cabSeek, cabTell,
                           cabMessage, cabAlloc, cabFree, cabCopy, nullptr};

// d is null when creation fails, which ExtractCabinet checks before any use.
struct Decompressor {
  mscab_decompressor* d = mspack_create_cab_decompressor(&cabSystem);
  mscabd_cabinet* cab = nullptr;
  ~Decompressor() {
    if (d && cab) d->close(d, cab);
    if (d) mspack_destroy_cab_decompressor(d);
  }
};

void traceFailure(const std::string& package, const char* what, const std::string& detail = {}) {
  TraceFile trace;
  trace.Trace("cabinet %s: %s%s%s", package.c_str(), what, detail.empty() ? "" : " ", detail.c_str());
}

// An existing path succeeds only if it is a folder; otherwise the parent is made first. Recursion
// stops once parentFolder returns its argument unchanged. EEXIST also counts as success. Example:
// with /a present, "/a/b/c" creates /a/b, then /a/b/c.
bool createFolders(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = platform::fs::parentFolder(folder);
  if (parent != folder && !createFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

bool hasDriveLetter(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

bool isAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

}  // namespace

// Example: "sub\\app.dll" becomes "sub/app.dll" and is returned as stagingFolder + "sub/app.dll";
// "a/../b" is refused at its middle segment.
std::string StagedMemberPath(const std::string& stagingFolder, const std::string& storedName, bool utf8Name) {
  // ASCII reads the same in code page 936; the conversion is skipped for it.
  std::string name = utf8Name || isAscii(storedName) ? storedName : platform::fromAnsi(storedName);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (name.empty() || name.front() == '/' || name.back() == '/' || hasDriveLetter(name)) return {};
  std::size_t start = 0;
  // Walks the '/'-separated segments; after the last one, end equals size and start passes it.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    // Only a whole segment of ".." is refused, so "..x" passes.
    if (name.compare(start, end - start, "..") == 0) return {};
    start = end + 1;
  }
  // A last segment "." names a folder, like a final '/'.
  if (name == "." || name.ends_with("/.")) return {};
  std::string full = stagingFolder + name;
  // Counts UTF-8 characters, not bytes, of the full name including the folder.
  if (platform::utf8Length(full) > kMaxStagedNameChars) return {};
  return full;
}

bool ExtractCabinet(const std::string& package, const std::string& stagingFolder) {
  if (stagingFolder.empty()) return false;
  // A trailing '/' is ensured so StagedMemberPath can join by plain concatenation.
  const std::string folder = stagingFolder.back() == '/' ? stagingFolder : stagingFolder + "/";
  Decompressor dec;
  if (!dec.d) return false;
  // libmspack keeps this pointer until close(): `package` outlives `dec`.
  dec.cab = dec.d->open(dec.d, package.c_str());
  if (!dec.cab) {
    traceFailure(package, "cannot be opened, error", std::to_string(dec.d->last_error(dec.d)));
    return false;
  }
  if (dec.cab->flags & (MSCAB_HDR_NEXTCAB | MSCAB_HDR_PREVCAB)) {
    traceFailure(package, "is part of a cabinet set");
    return false;
  }

  // Every name is checked before the first byte is written.
  std::vector<std::pair<mscabd_file*, std::string>> members;
  for (mscabd_file* file = dec.cab->files; file; file = file->next) {
    std::string path = StagedMemberPath(folder, file->filename ? file->filename : "",
                                        (file->attribs & kCabAttribUtf8Name) != 0);
    if (path.empty()) {
      // The stored name is traced after the ANSI conversion.
      traceFailure(package, "refuses the member name", platform::fromAnsi(file->filename ? file->filename : ""));
      return false;
    }
    members.emplace_back(file, std::move(path));
  }

  // The folder's final '/' is dropped so stat and mkdir get a plain path.
  if (!createFolders(folder.substr(0, folder.size() - 1))) return false;
  for (const auto& [file, path] : members) {
    std::string parent = platform::fs::parentFolder(path);
    if (!createFolders(parent)) {
      traceFailure(package, "cannot create the folder of", path);
      return false;
    }
    std::string temp = parent + "/~cabXXXXXX.tmp";
    // The suffix length 4 keeps ".tmp", and the six X characters are replaced.
    int fd = ::mkostemps(temp.data(), 4, O_CLOEXEC);
    if (fd < 0) {
      traceFailure(package, "cannot write beside", path);
      return false;
    }
    ::close(fd);
    int error = dec.d->extract(dec.d, file, temp.c_str());
    // mkostemps creates files as 0600, so the final mode is set explicitly.
    mode_t mode = (file->attribs & MSCAB_ATTRIB_EXEC) ? 0755 : 0644;
    // Any step failing removes the temporary file, while members already renamed stay. When chmod
    // or rename is what failed, the traced error is 0.
    if (error != MSPACK_ERR_OK || ::chmod(temp.c_str(), mode) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
      ::unlink(temp.c_str());
      traceFailure(package, "cannot unpack", path + " (error " + std::to_string(error) + ")");
      return false;
    }
  }
  return true;
}

}  // namespace kwoupgrade
