// Unpacking a downloaded cabinet package (Microsoft CAB) into a product's staging folder, with
// libmspack. Every member is written under its stored name (stored folders kept, '\' read as
// '/'), replacing a staged file of the same name. The package fails:
// - when it is not a cabinet, cannot be read, or belongs to a set of several cabinets;
// - before anything is written, when a member name is absolute, has a drive letter, climbs out
//   of the staging folder with "..", names a folder (a final '/' or "."), or makes a full name
//   longer than 259 characters;
// - at the first member that cannot be unpacked or written (damaged data, a full disk).
// Each member is unpacked to a temporary "~cab*.tmp" name beside its place and renamed when
// complete, so a damaged package never leaves a cut-short file under a real name; members
// unpacked before a failure stay.
#pragma once

#include <cstddef>
#include <string>

namespace kwoupgrade {

// Stored names are code page 936 unless the member's attribute 0x80 marks them UTF-8.
inline constexpr int kCabAttribUtf8Name = 0x80;
// The longest full name of a staged member, in characters.
inline constexpr std::size_t kMaxStagedNameChars = 259;

// True when every member was unpacked into `stagingFolder` (created when missing).
bool ExtractCabinet(const std::string& package, const std::string& stagingFolder);

// The full staged path of a member stored as `storedName`, or "" when the name is refused
// (see above). `stagingFolder` ends in '/'.
std::string StagedMemberPath(const std::string& stagingFolder, const std::string& storedName, bool utf8Name);

}  // namespace kwoupgrade
