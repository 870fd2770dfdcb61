// The repair test of mode 1: is any file a remote descriptor lists missing from its place?
#pragma once

#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// Walks the [Add] section of `descriptorCopy` in file order; at the first entry whose target
// (GetTargetFolder + its name) does not exist, writes the trace line "lost file %s" with that
// path and returns true. False when every file is there, or the section is empty or unreadable.
bool FindMissingFiles(const UpdateControlState& state, const std::string& descriptorCopy);

}  // namespace kwoupgrade
