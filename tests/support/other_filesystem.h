// A folder on another filesystem than the test's temporary folders, for moves that cannot be
// a rename. Header-only.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_dir.h"

namespace testsupport {

// A folder on another filesystem than the temporary folders: a tmpfs of `size` mounted for the
// test (tests run as root), else a folder in /dev/shm when that is a filesystem of its own
// (and no size was asked for).
class OtherFilesystem {
 public:
  explicit OtherFilesystem(const std::string& size = "16m", bool sizeMatters = false) {
    std::string mountPoint = base_.file("mnt");
    ::mkdir(mountPoint.c_str(), 0700);
    std::string options = "size=" + size + ",mode=0700";
    if (::mount("kwotest", mountPoint.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = mountPoint;
      path_ = mountPoint + "/";
      return;
    }
    reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    if (sizeMatters) return;
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(base_.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
      try {
        shmDir_ = std::make_unique<TempDir>("/dev/shm");
        path_ = shmDir_->path();
        return;
      } catch (const std::runtime_error&) {
      }
    }
    reason_ += "; /dev/shm is not another filesystem";
  }
  ~OtherFilesystem() {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }
  OtherFilesystem(const OtherFilesystem&) = delete;
  OtherFilesystem& operator=(const OtherFilesystem&) = delete;

  bool available() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // ends in '/'
  const std::string& reason() const { return reason_; }

 private:
  TempDir base_;
  std::unique_ptr<TempDir> shmDir_;
  std::string mounted_, path_, reason_;
};

}  // namespace testsupport
