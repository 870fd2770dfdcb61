// A scratch copy of this machine's root for installing a package as a machine would, and
// leaving the machine as it was: an overlay over "/" whose changes land in a folder of the
// test's, entered with chroot in a private mount namespace for each command (unshare). What one
// command changes, the next one sees; everything goes with the object. Needs root and overlayfs;
// skipReason() says why not.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace testsupport {

class ScratchRoot {
 public:
  // BINDS: folders of the machine seen at the same place inside (e.g. the X servers' sockets).
  explicit ScratchRoot(std::vector<std::string> binds = {});

  bool ok() const { return skipReason_.empty(); }
  const std::string& skipReason() const { return skipReason_; }

  // The argv that runs the shell command SCRIPT as root inside (sh -c), for ChildProcess.
  std::vector<std::string> command(const std::string& script) const;
  // Runs SCRIPT inside to its end, killed after LIMIT.
  ProgramRun run(const std::string& script, const std::vector<std::string>& environmentChanges = {},
                 std::chrono::milliseconds limit = std::chrono::minutes(2)) const;

  // Copies FROM to INSIDE (an absolute path) in the root, the folders above it made.
  void copyIn(const std::string& from, const std::string& inside) const;
  // Where a file written inside at INSIDE is seen from outside; only what was changed inside is
  // there, the rest of the machine is not.
  std::string changed(const std::string& inside) const { return upper_ + inside.substr(1); }

 private:
  TempDir dir_;
  std::string upper_, work_, root_;
  std::vector<std::string> binds_;
  std::string skipReason_;
};

}  // namespace testsupport
