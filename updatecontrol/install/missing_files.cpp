/*
 * Tests whether the files of an [Add] section exist: each entry's path is GetTargetFolder joined
 * with the entry name, checked with PathExists, and the first one absent is traced and ends the
 * walk with true.
 */
#include "updatecontrol/install/missing_files.h"

#include "platform/ini/ini.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/install/staging.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

bool FindMissingFiles(const UpdateControlState& state, const std::string& descriptorCopy) {
  for (const auto& [name, version] : platform::ini::readSection(descriptorCopy, "Add")) {
    std::string target = GetTargetFolder(state, descriptorCopy, name) + name;
    if (PathExists(target)) continue;
    TraceFile trace;
    trace.Trace("lost file %s", target.c_str());
    return true;
  }
  return false;
}

}  // namespace kwoupgrade
