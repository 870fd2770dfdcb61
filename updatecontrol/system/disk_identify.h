// Where the disks' ATA identify data comes from. GetHDID asks through this interface so a test
// can hand it identify blocks; the real one talks to the machine's SCSI-class disks.
#pragma once

#include <array>
#include <cstdint>

namespace kwoupgrade {

// The 512-byte identify data exactly as the drive delivers it: 256 little-endian words, so the
// text fields hold their characters pairwise swapped ("ABCD" is stored as "BADC").
using IdentifyBlock = std::array<uint8_t, 512>;

class DiskIdentify {
 public:
  virtual ~DiskIdentify() = default;
  // Physical drive `drive` (0-3). False when the drive is missing, cannot be opened or does
  // not answer the identify command.
  virtual bool physicalDrive(int drive, IdentifyBlock& block) = 0;
  // The disk at target `target` (0-1) of adapter `port` (0-1), the way a miniport is asked
  // when the drives themselves did not answer. False as above.
  virtual bool scsiTarget(int port, int target, IdentifyBlock& block) = 0;
};

// The machine's disks: physical drive N is /dev/sd('a'+N); port P, target T is the disk at SCSI
// address P:0:T:0. Each is asked with SG_IO ATA PASS-THROUGH(16) IDENTIFY DEVICE (then IDENTIFY
// PACKET DEVICE), falling back to HDIO_GET_IDENTITY. Needs read-write access to the device
// (root or the disk group); anything else is a drive that does not answer.
DiskIdentify& systemDiskIdentify();

}  // namespace kwoupgrade
