// The registry records of a product's pending installation, under HKEY_LOCAL_MACHINE of the
// registry store, filled with the control's company name and the descriptor name:
//
//   "Software\<company>\LocalUpdate\<descriptor>"   (default) REG_DWORD force of the last run;
//                                                    <full target path> REG_SZ staged path
//   "Software\<company>\version\<descriptor>"       "TotalVersion" REG_SZ product version;
//                                                    <target file name> REG_SZ file version
//   "Software\<company>\RegisterFile\<descriptor>"  <full target path> REG_DWORD register flag
//
// Reads of names and text go through buffers as long as the platform's longest path (PATH_MAX),
// so a record of any path the system can hold is read whole.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace kwoupgrade {

struct UpdateRecordKeys {
  std::string localUpdate;
  std::string version;
  std::string registerFile;
};

// The three key paths for a company and the descriptor name of `localIniPath` (the text after
// its last '/' or '\').
UpdateRecordKeys RecordKeysFor(const std::string& companyName, std::string_view localIniPath);

// The capacity, with the terminator, of the control's name and text buffers.
inline constexpr std::size_t kRecordTextCapacity = PATH_MAX;

// Opens `path` for full access, creating it when it cannot be opened.
platform::registry::Status OpenOrCreateKey(const std::string& path, platform::registry::Key& key);

// A text value read through a buffer of kRecordTextCapacity: "" when missing, of another type,
// or too long for the buffer. `status`, when given, receives the read's status (kMoreData: too
// long).
std::string ReadRecordText(const platform::registry::Key& key, std::string_view name,
                           platform::registry::Status* status = nullptr);

// The index-th value of an enumeration whose name buffer holds kRecordTextCapacity: kMoreData
// (which ends the caller's enumeration) for a name that does not fit.
platform::registry::Status EnumRecordValue(const platform::registry::Key& key, uint32_t index,
                                           platform::registry::Value& out);

}  // namespace kwoupgrade
