// Reports of failures that escaped an event handler: one small text file per failure, beside
// the program, so that what went wrong survives the dialog the user may close unread.
#pragma once

#include <string>
#include <string_view>

#include "platform/time/clock.h"

namespace plumo {

// The report text: when, which program version, which handler, what failed.
std::string FormatCrashReport(std::string_view handler, std::string_view what, std::string_view version,
                              const platform::LocalTime& when);

// Writes the report as FOLDER + "plumo-crash-yyyymmdd-hhmmss-<pid>-<n>.txt" (n counts the
// reports of this process, so two failures in one second keep both). The file appears whole
// or not at all. Returns its path, or "" when it could not be written.
std::string WriteCrashReport(const std::string& folder, std::string_view handler, std::string_view what,
                             std::string_view version, const platform::LocalTime& when);

}  // namespace plumo
