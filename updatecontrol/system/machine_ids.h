// The control's two machine identifiers for pages: the first real network adapter's address
// and the fixed disks' serial and model texts. Both run on the caller's thread, keep no state,
// write nothing and never fail: at worst they return "".
#pragma once

#include <cstddef>
#include <string>

#include "updatecontrol/system/disk_identify.h"

namespace kwoupgrade {

// 12 lower-case hexadecimal digits of the first adapter (platform::listAdapters order) whose
// address is not on the shared exclusion list; the last adapter's when all are excluded; ""
// when there is no adapter or the list cannot be read.
std::string GetMacID();

// For each disk that answers: its serial number field (identify bytes 20-39) then its model
// field (bytes 54-93), each without trailing spaces (leading spaces stay), in the drive's own
// byte order, all disks one after another without separators. Physical drives 0-3 are asked;
// the SCSI targets only when none of them answered. The collected bytes stop at the first zero
// byte and are read as code page 936 text (what the "ANSI" reading means here): ASCII stays
// as it is, valid GBK pairs become their characters, any other byte becomes U+FFFD. Returned
// as UTF-8.
std::string GetHDID();
std::string GetHDID(DiskIdentify& disks);

// The collected bytes are limited by this: a disk is no longer appended once the length so far
// plus 20 is above it.
inline constexpr std::size_t kDiskIdLimit = 1024;

// Append serial and model of each answering disk to `buffer` (its size is the length so far)
// and tell whether anything was added. The walk stops at the first disk for which
// buffer.size() + 20 > limit. The SCSI walk also skips a disk whose model field starts with a
// zero byte.
bool ReadPhysicalDriveIds(DiskIdentify& disks, std::string& buffer, std::size_t limit);
bool ReadScsiDriveIds(DiskIdentify& disks, std::string& buffer, std::size_t limit);

}  // namespace kwoupgrade
