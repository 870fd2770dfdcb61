/*
 * Builds a plain-text failure report and writes it with a whole-file replacement into the given
 * folder, under a name that is unique per second, process and report.
 */
#include "gamebox/core/crash_report.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "gamebox/core/reg_info.h"
#include "platform/fs/atomic_file.h"

namespace plumo {

std::string FormatCrashReport(std::string_view handler, std::string_view what, std::string_view version,
                              const platform::LocalTime& when) {
  std::string text = "plumo failure report\n";
  text.append("time: ").append(FormatRegTime(when)).append("\n");
  text.append("version: ").append(version).append("\n");
  text.append("handler: ").append(handler).append("\n");
  text.append("failure: ").append(what).append("\n");
  text.append("The program went on after this failure.\n");
  return text;
}

std::string WriteCrashReport(const std::string& folder, std::string_view handler, std::string_view what,
                             std::string_view version, const platform::LocalTime& when) {
  // Shared by all threads; the pre-increment makes the first report 1 and keeps two reports from
  // the same second apart.
  static std::atomic<unsigned> counter{0};
  char name[96];
  std::snprintf(name, sizeof name, "plumo-crash-%04d%02d%02d-%02d%02d%02d-%ld-%u.txt", when.year, when.month,
                when.day, when.hour, when.minute, when.second, static_cast<long>(::getpid()), ++counter);
  std::string path = folder + name;
  // A failed write yields an empty path, so the caller is never handed the name of a file that was
  // not written.
  if (!platform::fs::replaceFileContents(path, FormatCrashReport(handler, what, version, when))) return {};
  return path;
}

}  // namespace plumo
