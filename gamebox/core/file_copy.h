// Copying a game file out of the URL cache into the program folder ("#Download"): the copy never
// overwrites a file that is already there, and a list item never points at half a file.
#pragma once

#include <functional>
#include <string>

namespace plumo {

// Makes a hard link FROM -> TO: 0, or the errno value of the failure. Replaceable so that tests
// can stand for a filesystem that has no hard links.
using HardLinkFunction = std::function<int(const std::string& from, const std::string& to)>;

// The system's link(2).
int SystemHardLink(const std::string& from, const std::string& to);

// Copies SOURCE to DEST unless DEST exists. The copy is made beside DEST and hard-linked into
// place, so DEST appears whole; where the folder's filesystem has no hard links (vfat, exFAT,
// some network shares) DEST is created exclusively and filled instead. Either way a file at DEST
// is never overwritten, also one that appears meanwhile. True when DEST exists afterwards (the
// copy, or the file that was there); false when it could not be made, and then nothing is left
// at DEST or beside it.
bool CopyWithoutOverwrite(const std::string& source, const std::string& dest,
                          const HardLinkFunction& hardLink = SystemHardLink);

}  // namespace plumo
