#include "gamebox/core/crash_report.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

#include "gamebox/core/reg_info.h"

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
  static std::atomic<unsigned> counter{0};
  char name[96];
  std::snprintf(name, sizeof name, "plumo-crash-%04d%02d%02d-%02d%02d%02d-%ld-%u.txt", when.year, when.month,
                when.day, when.hour, when.minute, when.second, static_cast<long>(::getpid()), ++counter);
  std::string path = folder + name;
  std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return {};
    out << FormatCrashReport(handler, what, version, when);
    out.flush();
    if (!out) {
      ::unlink(temp.c_str());
      return {};
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return {};
  }
  return path;
}

}  // namespace plumo
