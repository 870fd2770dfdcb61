// kwoadm ver FILE / kwoadm vercmp A B: the file version of an executable and the comparison of
// two version strings, as the update control sees them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/version/version.h"

namespace kwoadm {
namespace {

int runVer(const std::vector<std::string>& args) {
  if (args.size() != 1) return usageError("ver", "expected one FILE");
  const std::string& path = args[0];
  // FileVersionString cannot tell "no version block" from "no file"; the tool can.
  // O_NONBLOCK: a FIFO must not hold the tool until a writer comes; it is refused below.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "kwoadm ver: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return kFailed;
  }
  struct stat st{};
  bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    std::fprintf(stderr, "kwoadm ver: cannot read %s: not a regular file\n", path.c_str());
    return kFailed;
  }
  std::printf("%s\n", platform::FileVersionString(path).c_str());
  return kOk;
}

int runVerCmp(const std::vector<std::string>& args) {
  if (args.size() != 2) return usageError("vercmp", "expected two version strings");
  int r = platform::CompareVersions(args[0], args[1]);
  std::printf("%d\n", r < 0 ? -1 : r > 0 ? 1 : 0);
  return kOk;
}

const CommandRegistration ver{{
    "ver",
    "print the file version of an executable or library",
    "usage: kwoadm ver FILE\n"
    "Prints the file version (a.b.c.d) from FILE's version block: an ELF file's\n"
    ".note.kwo_version note or a PE file's version resource. Prints an empty line when\n"
    "FILE has no version block and 0.0.0.0 when the block is damaged.\n"
    "Exit status: 0 printed, 1 FILE cannot be read, 2 bad usage.\n",
    runVer,
}};

const CommandRegistration vercmp{{
    "vercmp",
    "compare two version strings",
    "usage: kwoadm vercmp A B\n"
    "Prints -1 when A is older than B, 0 when they are equal, 1 when A is newer.\n"
    "Each is read as up to four dot-separated numbers; missing ones count as 0, so\n"
    "1.2 equals 1.2.0.0 and 1.10 is newer than 1.9.\n"
    "Exit status: 0 printed, 2 bad usage.\n",
    runVerCmp,
}};

}  // namespace
}  // namespace kwoadm
