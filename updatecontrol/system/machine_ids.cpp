/*
 * Builds the adapter address text and the disk identity text. GetHDID first asks the physical
 * drives through ReadPhysicalDriveIds, and asks the SCSI targets only when that added nothing.
 * Both walkers append through appendDisk under the same limit. The buffer is then cut at its first
 * zero byte and read as ANSI text. Any exception in either identifier yields "".
 */
#include "updatecontrol/system/machine_ids.h"

#include <vector>

#include "platform/net/adapters.h"
#include "platform/net/excluded_adapters.h"
#include "platform/text/text.h"

namespace kwoupgrade {

namespace {

// Byte offsets in the identify block: the serial field is words 10-19 and the model field is words
// 27-46.
constexpr std::size_t kSerialOffset = 20, kSerialLength = 20;
constexpr std::size_t kModelOffset = 54, kModelLength = 40;

void appendWithoutTrailingSpaces(std::string& buffer, const IdentifyBlock& block, std::size_t offset,
                                 std::size_t length) {
  std::size_t end = length;
  while (end > 0 && block[offset + end - 1] == ' ') --end;
  buffer.append(reinterpret_cast<const char*>(block.data()) + offset, end);
}

// False when the walk must stop because the buffer is (nearly) full.
bool appendDisk(std::string& buffer, const IdentifyBlock& block, std::size_t limit) {
  // Only the length before the disk is checked. A buffer at 1000 bytes passes (1020 ≤ 1024), and
  // one disk can then add up to 60 bytes.
  if (buffer.size() + 20 > limit) return false;
  appendWithoutTrailingSpaces(buffer, block, kSerialOffset, kSerialLength);
  appendWithoutTrailingSpaces(buffer, block, kModelOffset, kModelLength);
  return true;
}

}  // namespace

std::string GetMacID() {
  try {
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::listAdapters(adapters)) return {};
    std::string text;
    for (const auto& adapter : adapters) {
      // text is overwritten on each pass, so when every adapter is excluded the last one's text is
      // returned.
      text = platform::adapterAddressText(adapter);
      if (!platform::isExcludedAdapterAddress(text)) break;
    }
    return text;
  } catch (...) {
    return {};
  }
}

bool ReadPhysicalDriveIds(DiskIdentify& disks, std::string& buffer, std::size_t limit) {
  bool added = false;
  for (int drive = 0; drive < 4; ++drive) {
    IdentifyBlock block{};
    if (!disks.physicalDrive(drive, block)) continue;
    if (!appendDisk(buffer, block, limit)) break;
    added = true;
  }
  return added;
}

bool ReadScsiDriveIds(DiskIdentify& disks, std::string& buffer, std::size_t limit) {
  bool added = false;
  for (int port = 0; port < 2; ++port) {
    for (int target = 0; target < 2; ++target) {
      IdentifyBlock block{};
      // A model field starting with a zero byte counts as no answer, and the walk goes on to the
      // next target.
      if (!disks.scsiTarget(port, target, block) || block[kModelOffset] == 0) continue;
      if (!appendDisk(buffer, block, limit)) return added;
      added = true;
    }
  }
  return added;
}

std::string GetHDID(DiskIdentify& disks) {
  try {
    std::string buffer;
    // The SCSI walk's result is ignored: when it adds nothing, the buffer simply stays empty.
    if (!ReadPhysicalDriveIds(disks, buffer, kDiskIdLimit)) ReadScsiDriveIds(disks, buffer, kDiskIdLimit);
    // Read as a terminated string: a zero byte inside a field ends the text there.
    std::size_t zero = buffer.find('\0');
    if (zero != std::string::npos) buffer.resize(zero);
    return platform::fromAnsi(buffer);
  } catch (...) {
    return {};
  }
}

std::string GetHDID() { return GetHDID(systemDiskIdentify()); }

}  // namespace kwoupgrade
