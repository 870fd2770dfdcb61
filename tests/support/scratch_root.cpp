/*
 * Each command is an unshare call running kEnter in a new private mount namespace, where an
 * overlay of / writes its changes to upper_, /proc, /dev and the bind folders are added, and the
 * script runs under chroot. As upper_ persists, each command sees what earlier ones wrote.
 */
#include "support/scratch_root.h"

#include <unistd.h>

#include <filesystem>

namespace testsupport {
namespace {

// Run by sh inside the new mount namespace: $1 upper, $2 work, $3 root, $4 the command, then the
// folders to bind. The namespace is private, so nothing mounted here is seen outside, and it
// ends with its last process.
constexpr const char* kEnter = R"(set -e
upper=$1 work=$2 root=$3 script=$4
shift 4
mount -t overlay kwo-scratch -o "lowerdir=/,upperdir=$upper,workdir=$work" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
for folder in "$@"; do
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
done
exec chroot "$root" /bin/sh -c "$script")";

}  // namespace

ScratchRoot::ScratchRoot(std::vector<std::string> binds) : binds_(std::move(binds)) {
  upper_ = dir_.file("upper/");
  work_ = dir_.file("work/");
  root_ = dir_.file("root/");
  // The folders exist even when a check below fails.
  for (const std::string& f : {upper_, work_, root_}) std::filesystem::create_directories(f);
  if (::geteuid() != 0) {
    skipReason_ = "installing a package needs root (for the overlay and chroot)";
    return;
  }
  if (findInPath("unshare").empty()) {
    skipReason_ = "unshare is not installed";
    return;
  }
  // Running true through the whole path shows whether the overlay, mounts and chroot work here.
  ProgramRun probe = run("true", {}, std::chrono::seconds(30));
  if (probe.exitCode != 0) skipReason_ = "cannot make an overlay of the root: " + probe.err;
}

std::vector<std::string> ScratchRoot::command(const std::string& script) const {
  // "sh" after kEnter becomes $0, so upper_, work_, root_ and script are $1 to $4 and the binds
  // follow as "$@" after shift 4.
  std::vector<std::string> argv{"unshare", "--mount", "--propagation", "private", "sh",  "-c",
                                kEnter,    "sh",      upper_,          work_,     root_, script};
  argv.insert(argv.end(), binds_.begin(), binds_.end());
  return argv;
}

ProgramRun ScratchRoot::run(const std::string& script, const std::vector<std::string>& environmentChanges,
                            std::chrono::milliseconds limit) const {
  return runProgram(command(script), environmentChanges, limit);
}

void ScratchRoot::copyIn(const std::string& from, const std::string& inside) const {
  // The file goes straight into the upper folder, which the overlay shows inside: "/etc/x.conf"
  // lands at upper_ + "etc/x.conf".
  const std::string to = changed(inside);
  std::filesystem::create_directories(std::filesystem::path(to).parent_path());
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace testsupport
