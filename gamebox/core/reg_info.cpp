/*
 * Reads the registration file's [main] id and ver through the INI reader, then builds a
 * "created|modified|started|" string of local times from the file's statx times and the current
 * clock. Any exception stops the work there: fields already read keep their values, and the rest
 * keep the RegInfo defaults.
 */
#include "gamebox/core/reg_info.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "platform/ini/ini.h"

namespace plumo {

std::string FormatRegTime(const platform::LocalTime& t) {
  char buf[64];
  // Every field is zero-padded to its width, so month 3 prints as "03". snprintf cuts the text at
  // 63 characters rather than overrun buf.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

platform::LocalTime LocalTimeOf(int64_t unixSeconds) {
  std::time_t s = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  // A time that localtime_r cannot convert yields the 1970 start, not an error, so callers always
  // get a formatted value.
  if (!localtime_r(&s, &tm)) return {1970, 1, 1, 0, 0, 0, 0};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

RegInfo ReadRegInfo(const std::string& path) {
  RegInfo info;
  try {
    info.id = platform::ini::readString(path, "main", "id", "111");
    info.ver = platform::ini::readString(path, "main", "ver", "222");
    // statx is asked for both times because the birth time is only present when stx_mask reports
    // it.
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) == 0) {
      // Not every file system records a birth time; the last-write time stands in for it then.
      int64_t created = (st.stx_mask & STATX_BTIME) ? st.stx_btime.tv_sec : st.stx_mtime.tv_sec;
      std::string c = FormatRegTime(LocalTimeOf(created));
      std::string m = FormatRegTime(LocalTimeOf(st.stx_mtime.tv_sec));
      std::string s = FormatRegTime(platform::clock().localTime());
      info.times = c + "|" + m + "|" + s + "|";
    }
  } catch (...) {
    // Whatever was read stays; the rest keeps its default.
  }
  return info;
}

}  // namespace plumo
