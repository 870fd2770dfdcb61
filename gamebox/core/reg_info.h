// The installation's identity from the registration file PlumoReg.ini beside the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/time/clock.h"

namespace plumo {

struct RegInfo {
  std::string id = "111";   // [main] id
  std::string ver = "222";  // [main] ver
  // created|modified|started| : the file's creation and last-write times and the moment of
  // reading, local time; "|||" when the file does not exist.
  std::string times = "|||";
};

// Reads the identity of PATH. Never fails: missing parts keep their defaults.
RegInfo ReadRegInfo(const std::string& path);

// "yyyy/mm/dd hh:mm:ss", 24-hour clock.
std::string FormatRegTime(const platform::LocalTime& t);

// Seconds since 1970 (UTC) as local time.
platform::LocalTime LocalTimeOf(int64_t unixSeconds);

}  // namespace plumo
