// The fields of the records kwoadm listen receives, by name: the game box's usage records
// (port 10130, plain text) and the update control's telemetry records (deciphered). Each
// record is text fields each followed by a tab.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kwoadm {

// JSON members for one record's text (UTF-8): "kind" first, then its fields by name.
//   usage         "Plumo" records: event, detail, versions, installId, times, adapterId
//   upgradeinfo   "VeltraUpdate" records whose first field is "upgradeinfo#TAG": tag,
//                 productVersion, extra, controlVersion, osVersion, installName, adapter
//   install       other "VeltraUpdate" records: installName, productVersion, controlVersion,
//                 osVersion, adapter
//   unknown       anything else, or a record with another number of fields: fields (an array
//                 of the texts between tabs)
std::vector<std::pair<std::string, std::string>> RecordMembers(const std::string& text);

}  // namespace kwoadm
