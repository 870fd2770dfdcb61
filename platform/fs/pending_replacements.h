// Replacements scheduled for the next restart, standing for MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT. The list lives in the registry store where Windows keeps it:
// HKLM "System\CurrentControlSet\Control\Session Manager", value "PendingFileRenameOperations",
// a REG_MULTI_SZ of pairs in the order scheduled: the source, then "!" + the target when an
// existing target is to be replaced (MOVEFILE_REPLACE_EXISTING), the bare target when it is
// not, or "" when the source is to be deleted. Paths are stored absolute, since the restart
// (`kwoadm pending apply`) runs from another folder.
//
// Scheduling and applying hold an exclusive flock on the file storePath() + ".pending.lock"
// beside the registry database, so an entry scheduled by one process while another applies
// the list is never lost.
#pragma once

#include <string>
#include <vector>

namespace platform::fs {

inline constexpr const char* kPendingKey = "System\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char* kPendingValue = "PendingFileRenameOperations";

struct PendingReplacement {
  std::string source;
  std::string target;  // "" = delete the source
  bool replaceExisting = true;
};

// Appends "move `source` onto `target`, replacing it" (an empty target: "delete `source`") to
// the list. False when the registry store cannot be written (no rights) or `source` is empty.
// The files are not looked at now.
bool scheduleReplaceAtRestart(const std::string& source, const std::string& target);

// The list in order. A last source without its partner is left out. `ok` tells whether the
// store could be read (a missing list is an empty one, and ok).
std::vector<PendingReplacement> listPendingReplacements(bool* ok = nullptr);

struct ReplacementOutcome {
  PendingReplacement entry;
  bool ok = false;
  std::string message;  // why it failed, or a remark on a success ("" when none)
};

struct ApplyReport {
  bool listRead = false;     // the store could be read
  bool listCleared = false;  // the list was taken out of the store (nothing is done otherwise)
  std::vector<ReplacementOutcome> outcomes;
};

// Carries the list out in order, as Windows does at its next start, and empties it. The list is
// emptied first: when that fails (no rights) nothing is carried out, so no entry is ever done
// twice. Entries that fail are reported and dropped, as Windows drops them. A move is a rename
// when source and target share a filesystem; across filesystems the source is copied to a
// temporary file in the target's folder (mode kept, synced), renamed onto the target, and then
// deleted, so the target is never left half written. A delete removes a file or an empty
// folder.
ApplyReport applyPendingReplacements();

}  // namespace platform::fs
