/*
 * Keeps scheduled moves and deletes as a flat string list in one registry value, two items per
 * entry. Scheduling appends a pair; applying reads the list, deletes the value, then carries each
 * entry out. Both run under ListLock. An entry is a rename where possible, and a copy through a
 * temporary file when the rename fails with EXDEV.
 */
#include "platform/fs/pending_replacements.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/fs/same_filesystem.h"
#include "platform/registry/registry.h"

namespace platform::fs {
namespace reg = platform::registry;

namespace {

// Serialises read-modify-write of the list between processes. Without a usable lock file (a
// store folder this user cannot write) the registry write fails anyway.
class ListLock {
 public:
  // Opens or creates the lock file without following a link and waits for the exclusive flock,
  // retrying when a signal interrupts; if the open or lock fails the caller goes on unlocked.
  // Closing the descriptor releases the lock.
  ListLock() {
    std::string path = reg::storePath() + ".pending.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~ListLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  int fd_ = -1;
};

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  // On error the path is kept as given; otherwise it is made absolute and ".." removed lexically,
  // e.g. "a/../b" run from /x gives /x/b.
  return ec ? path : p.lexically_normal().string();
}

std::vector<PendingReplacement> decode(const std::vector<std::string>& items) {
  std::vector<PendingReplacement> list;
  // Items are taken in pairs, so an odd last item is dropped; a target "!/b" gives /b with
  // replaceExisting, "/b" gives /b without, "" means delete.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    PendingReplacement e;
    e.source = items[i];
    const std::string& t = items[i + 1];
    if (!t.empty() && t[0] == '!') {
      e.target = t.substr(1);
      e.replaceExisting = true;
    } else {
      e.target = t;
      e.replaceExisting = false;
    }
    list.push_back(std::move(e));
  }
  return list;
}

std::vector<PendingReplacement> readList(bool& ok) {
  reg::Key key;
  reg::Status s = reg::Key::open(reg::Hive::LocalMachine, kPendingKey, reg::Access::Query, key);
  std::vector<std::string> items;
  if (s == reg::kSuccess) s = key.queryMulti(kPendingValue, items);
  ok = s == reg::kSuccess || s == reg::kFileNotFound;
  return s == reg::kSuccess ? decode(items) : std::vector<PendingReplacement>{};
}

std::string errorText(int err) { return std::strerror(err); }

// Copies `source` into a new file beside `target` and moves it onto `target`.
bool copyAcross(const std::string& source, const std::string& target, bool replace, std::string& message) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    message = errorText(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    message = S_ISDIR(st.st_mode) ? "a folder cannot be moved to another filesystem" : errorText(errno);
    ::close(in);
    return false;
  }
  // The temporary file lies in the target's folder, so the final rename stays within the target's
  // filesystem.
  std::string temp = parentFolder(target) + "/.kwo-pending.XXXXXX";
  int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    message = errorText(errno);
    ::close(in);
    return false;
  }
  bool good = true;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      good = false;
      break;
    }
    if (n == 0) break;
    // A short write continues from where it stopped; a write of zero bytes counts as failure so
    // the loop cannot spin.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        good = false;
        break;
      }
      done += w;
    }
    if (!good) break;
  }
  // The source's permission bits, setuid and sticky included, are copied and the data synced
  // before the rename, so the target never appears half written.
  if (good && (::fchmod(out, st.st_mode & 07777) != 0 || ::fsync(out) != 0)) good = false;
  if (!good) message = errorText(errno);
  ::close(in);
  if (::close(out) != 0 && good) {
    good = false;
    message = errorText(errno);
  }
  if (good) {
    // Without replace, RENAME_NOREPLACE makes an existing target fail the move with EEXIST.
    int r = replace ? ::rename(temp.c_str(), target.c_str())
                    : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (r != 0) {
      good = false;
      message = errorText(errno);
    }
  }
  if (!good) {
    ::unlink(temp.c_str());
    return false;
  }
  // The move already succeeded, so a source that cannot be deleted still returns true, with the
  // reason kept in message.
  if (::unlink(source.c_str()) != 0) message = "copied; the source could not be deleted: " + errorText(errno);
  return true;
}

ReplacementOutcome carryOut(const PendingReplacement& e) {
  ReplacementOutcome o{e, false, {}};
  if (e.target.empty()) {
    struct stat st {};
    // lstat, so a symbolic link is itself deleted rather than followed; a folder goes through
    // rmdir, which only removes an empty one.
    int r = ::lstat(e.source.c_str(), &st);
    if (r == 0) r = S_ISDIR(st.st_mode) ? ::rmdir(e.source.c_str()) : ::unlink(e.source.c_str());
    if (r == 0) o.ok = true;
    else o.message = errorText(errno);
    return o;
  }
  int r = e.replaceExisting
              ? ::rename(e.source.c_str(), e.target.c_str())
              : ::renameat2(AT_FDCWD, e.source.c_str(), AT_FDCWD, e.target.c_str(), RENAME_NOREPLACE);
  if (r == 0) {
    o.ok = true;
  } else if (errno == EXDEV) {
    o.ok = copyAcross(e.source, e.target, e.replaceExisting, o.message);
  } else {
    o.message = errorText(errno);
  }
  return o;
}

}  // namespace

bool scheduleReplaceAtRestart(const std::string& source, const std::string& target) {
  if (source.empty()) return false;
  ListLock lock;
  reg::Key key;
  if (reg::Key::create(reg::Hive::LocalMachine, kPendingKey, reg::Access::Full, key) != reg::kSuccess) return false;
  std::vector<std::string> items;
  reg::Status s = key.queryMulti(kPendingValue, items);
  if (s != reg::kSuccess && s != reg::kFileNotFound) return false;
  if (items.size() % 2) items.pop_back();  // a half entry left by someone else
  items.push_back(absolutePath(source));
  // A non-empty target always gets the "!" prefix, so every scheduled move replaces an existing
  // target; an empty one is stored as "" for delete.
  items.push_back(target.empty() ? std::string() : "!" + absolutePath(target));
  return key.setMulti(kPendingValue, items) == reg::kSuccess;
}

std::vector<PendingReplacement> listPendingReplacements(bool* ok) {
  bool readOk = false;
  auto list = readList(readOk);
  if (ok) *ok = readOk;
  return list;
}

ApplyReport applyPendingReplacements() {
  ApplyReport report;
  ListLock lock;
  auto list = readList(report.listRead);
  if (!report.listRead) return report;
  // An empty or missing list counts as cleared without opening the key for writing.
  if (list.empty()) {
    report.listCleared = true;
    return report;
  }
  reg::Key key;
  reg::Status s = reg::Key::open(reg::Hive::LocalMachine, kPendingKey, reg::Access::Full, key);
  if (s == reg::kSuccess) s = key.deleteValue(kPendingValue);
  report.listCleared = s == reg::kSuccess || s == reg::kFileNotFound;
  if (!report.listCleared) return report;
  // Each entry is tried regardless of earlier failures, and its outcome is recorded in order.
  for (const auto& e : list) report.outcomes.push_back(carryOut(e));
  return report;
}

}  // namespace platform::fs
