// A folder on another filesystem than the test's temporary folders: a tmpfs mounted for the
// test (tests run as root), else /dev/shm when it is a filesystem of its own.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace fstest {

class OtherFilesystem {
 public:
  OtherFilesystem() {
    std::string mountPoint = base_.file("mnt");
    ::mkdir(mountPoint.c_str(), 0700);
    if (::mount("kwotest", mountPoint.c_str(), "tmpfs", 0, "size=16m,mode=0700") == 0) {
      mounted_ = mountPoint;
      path_ = mountPoint + "/";
      return;
    }
    reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) == 0 && ::stat(base_.path().c_str(), &here) == 0 && shm.st_dev != here.st_dev) {
      std::string tmpl = "/dev/shm/kwotest.XXXXXX";
      if (::mkdtemp(tmpl.data())) {
        shmDir_ = tmpl;
        path_ = tmpl + "/";
        return;
      }
    }
    reason_ += "; /dev/shm is not another filesystem";
  }
  ~OtherFilesystem() {
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
    if (!shmDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(shmDir_, ec);
    }
  }
  OtherFilesystem(const OtherFilesystem&) = delete;
  OtherFilesystem& operator=(const OtherFilesystem&) = delete;

  bool available() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // with a trailing '/'
  const std::string& reason() const { return reason_; }

 private:
  testsupport::TempDir base_;
  std::string mounted_, shmDir_, path_, reason_;
};

}  // namespace fstest
