/*
 * Reserves a fresh temporary file name by creating the file exclusively, stepping through tick
 * values until the create succeeds.
 */
#include "platform/fs/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/time/clock.h"

namespace platform::fs {
namespace {
std::string nameFor(const std::string& folder, uint32_t tick) {
  // The cast prints ticks above 2^31 as negative numbers, e.g. 4294967295 as "~-1.tmp".
  return folder + "~" + std::to_string(static_cast<int32_t>(tick)) + ".tmp";
}
}  // namespace

std::string temporaryFileName(const std::string& folder) {
  const uint32_t first = platform::tickCount();
  constexpr uint32_t kAttempts = 100000;
  for (uint32_t i = 0; i < kAttempts; ++i) {
    std::string name = nameFor(folder, first + i);
    int fd;
    do fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // Any error other than a taken name ends the search.
    if (errno != EEXIST) break;
  }
  return nameFor(folder, first);
}

}  // namespace platform::fs
