// A minimal cabinet writer for crafted test packages: one folder, stored (uncompressed) data
// in blocks of at most 32 KiB, names written byte for byte as given, header flags and the
// names of a next cabinet when asked for, block checksums optional.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kwoupgrade::test {

struct Member {
  std::string storedName;  // bytes as they go into the cabinet
  std::string data;
  uint16_t attribs = 0x20;
};

struct CabOptions {
  bool nextCabinet = false;  // MSCAB_HDR_NEXTCAB with "next.cab" / "disk2"
  bool checksums = true;
};

std::string buildCabinet(const std::vector<Member>& members, const CabOptions& options = {});

// The cabinet checksum of a data block (libmspack's and Windows' algorithm).
uint32_t blockChecksum(const std::string& data, uint16_t compressedSize, uint16_t uncompressedSize);

}  // namespace kwoupgrade::test
