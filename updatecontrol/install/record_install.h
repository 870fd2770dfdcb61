// Recording a run's staged files, versions and servers to register in the registry records
// (update_records.h), so UpdateLocal can put them in place later, after a restart if need be.
#pragma once

#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// Works from the state's install, version and register lists. Per install-list entry: an
// upgrader target only gets its version written to [File] of the local descriptor; any other
// gets its staged path in the local-update key, its version in the version key and, when its
// register flag is set, that flag in the register key. Without registry rights the fallbacks
// apply: telemetry tag "6" (synchronous) and a replacement scheduled for the next restart for
// the file, [File] of the local descriptor for its version, [Global] TotalVersion for
// `remoteTotalVersion`. Then [LastUpdate] <descriptor name> of the update data file gets the
// current time. Only the version argument is used; always 0.
long RecordInstall(UpdateControlState& state, const std::string& remoteIniUrl, const std::string& remoteTotalVersion,
                   int mode);

}  // namespace kwoupgrade
