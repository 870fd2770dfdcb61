#include "updatecontrol/install/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/fs/in_use.h"
#include "platform/fs/pending_replacements.h"
#include "platform/fs/same_filesystem.h"
#include "platform/text/text.h"
#include "platform/time/clock.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// Reads until `want` bytes are there or the file ends; -1 on an error.
ssize_t readFull(int fd, char* buffer, std::size_t want) {
  std::size_t done = 0;
  while (done < want) {
    ssize_t n = ::read(fd, buffer + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates the folders of `folder` that are missing; the last one failing shows in the caller's
// own open or rename.
void createFolders(const std::string& folder) {
  if (folder.empty()) return;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return;
  std::string parent = platform::fs::parentFolder(folder);
  if (parent != folder) createFolders(parent);
  ::mkdir(folder.c_str(), 0755);
}

}  // namespace

std::string FileNameOf(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsUpgraderFile(std::string_view fileName) {
  return platform::equalsIgnoreCase(fileName, "IbxUpgrade.exe") || platform::equalsIgnoreCase(fileName, "IbxUpgrade.ocx");
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool TargetInUse(const std::string& path) {
  if (!PathExists(path)) return false;
  if (platform::fs::isFileInUse(path)) return true;
  // Windows' exclusive open fails for any reason the file cannot be written (a folder, no
  // rights, a running program); so does this one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

namespace {

// Deletes the files of `folder` (not recursive) whose names match `pattern`.
void deleteMatching(const std::string& folder, const char* pattern) {
  if (folder.empty()) return;  // never the root of the filesystem
  std::string base = folder.back() == '/' ? folder : folder + "/";
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  while (dirent* entry = ::readdir(dir)) {
    // Windows matches file patterns without regard to case.
    if (::fnmatch(pattern, entry->d_name, FNM_CASEFOLD) != 0) continue;
    std::string path = base + entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlink(path.c_str());
  }
  ::closedir(dir);
}

}  // namespace

void CleanStagingFolder(const std::string& folder) { deleteMatching(folder, "~*.tmp"); }

void RemoveStrayCopies(const std::string& folder) { deleteMatching(folder, kCopyTempPattern); }

bool CopyFileThrottled(const std::string& source, const std::string& target, std::stop_token stop) {
  if (source.empty() || target.empty()) return false;
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat sourceStat {};
  if (::fstat(in, &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
    ::close(in);
    return false;
  }
  ::posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);

  // The target is opened without sharing on Windows: a target some process holds is not
  // overwritten.
  struct stat targetStat {};
  bool targetExists = ::stat(target.c_str(), &targetStat) == 0;
  if (targetExists && TargetInUse(target)) {
    ::close(in);
    return false;
  }
  mode_t mode = (targetExists && S_ISREG(targetStat.st_mode) ? targetStat.st_mode : sourceStat.st_mode) & 07777;

  std::string temp = platform::fs::parentFolder(target) + "/~kwocopy.XXXXXX.tmp";
  int out = ::mkostemps(temp.data(), 4, O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }

  uint64_t remaining = static_cast<uint64_t>(sourceStat.st_size);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyChunkBytes]);
  bool failed = !buffer;
  while (!failed && remaining > 0) {
    uint32_t start = platform::tickCount();
    std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(remaining, kCopyChunkBytes));
    ssize_t got = readFull(in, buffer.get(), want);
    if (got <= 0) break;
    if (!writeFull(out, buffer.get(), static_cast<std::size_t>(got))) break;
    remaining -= static_cast<uint64_t>(got);
    uint32_t pause = std::min<uint32_t>((platform::tickCount() - start) / 2, kCopyMaxPauseMs);
    // A stopped run takes no further step: the copy is given up and the target left as it was.
    if (pause > 0) platform::sleepFor(pause, stop);
    failed = stop.stop_requested();
  }
  buffer.reset();

  bool ok = !failed && remaining == 0;
  // Complete and on disk before it takes the target's name.
  if (ok) ok = ::fchmod(out, mode) == 0 && ::fsync(out) == 0;
  if (::close(out) != 0) ok = false;
  ::close(in);
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool MoveFileReplacing(const std::string& source, const std::string& target, std::stop_token stop) {
  if (source.empty() || target.empty()) return false;
  createFolders(platform::fs::parentFolder(target));

  if (!platform::fs::sameFilesystem(source, target)) {
    bool copied = CopyFileThrottled(source, target, stop);
    if (copied) ::unlink(source.c_str());
    return copied;
  }

  // Linux lets a file be deleted and replaced while a process holds or maps it; Windows does
  // not, and the caller then schedules the replacement for the next restart. Keep that.
  if (TargetInUse(target)) return false;
  // Deleting first and renaming after the pause left no target at all for that time: a kill
  // there lost the file. One rename replaces it in a single step instead.
  // A replacement once begun is finished: a stop is obeyed between files.
  platform::sleepFor(kDeleteSettleMs);
  struct stat targetStat {};
  bool keepMode = ::stat(target.c_str(), &targetStat) == 0 && S_ISREG(targetStat.st_mode);
  if (keepMode) ::chmod(source.c_str(), targetStat.st_mode & 07777);
  return ::rename(source.c_str(), target.c_str()) == 0;
}

void PutStagedFileInPlace(const std::string& staged, const std::string& target, std::stop_token stop) {
  if (!PathExists(staged) || stop.stop_requested()) return;
  RemoveStrayCopies(platform::fs::parentFolder(target));
  TraceFile trace;
  if (MoveFileReplacing(staged, target, stop)) {
    trace.Trace("拷贝文件%s To %s 成功.", staged.c_str(), target.c_str());
    return;
  }
  // Stopped part way: the staged file and its record stay for the next UpdateLocal or start.
  if (stop.stop_requested()) return;
  trace.Trace("拷贝文件%s To %s 失败,改为重启自动拷贝.", staged.c_str(), target.c_str());
  platform::fs::scheduleReplaceAtRestart(staged, target);
}

}  // namespace kwoupgrade
