// Version strings and the version block that executable files carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct FourPartVersion {
  int32_t part[4] = {0, 0, 0, 0};
};

// Reads "%d.%d.%d.%d" from the start of the text: each number may have leading whitespace
// and a sign; scanning stops at the first character that does not fit; the rest stay 0.
// Numbers beyond 32 bits saturate.
FourPartVersion parseVersion(std::string_view text);

// Negative when a is older than b, 0 when equal, positive when a is newer. Only the sign counts.
int CompareVersions(std::string_view a, std::string_view b);

// The file version of an executable or library as "%i.%i.%i.%i": our ELF files carry it in a
// section of their own, PE files in their version resource. No version block: "". A block
// that exists but cannot be read: "0.0.0.0".
std::string FileVersionString(const std::string& path);

}  // namespace platform
