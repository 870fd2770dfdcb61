/*
 * Builds a cabinet image in memory for tests, with one folder whose data is stored uncompressed.
 * buildCabinet first joins all member data into one stream and writes one file entry per member,
 * each giving its offset in that stream. It then cuts the stream into data blocks and writes the
 * fixed header, the optional next-cabinet names, the folder entry, the file entries and the
 * blocks, in that order. blockChecksum can also be called directly to check a block's checksum.
 */
#include "cab_writer.h"

namespace kwoupgrade::test {

namespace {

// Writes the value little-endian: 0x1234 becomes the bytes 0x34, 0x12.
void put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// XORs the input into `sum` one little-endian 32-bit word at a time. Passing the result back in as
// `sum` continues the same checksum over more bytes.
uint32_t checksum(const unsigned char* data, std::size_t bytes, uint32_t sum) {
  std::size_t words = bytes / 4;
  for (std::size_t i = 0; i < words; ++i, data += 4)
    sum ^= static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 24;
  uint32_t rest = 0;
  // Leftover bytes are packed with the first one highest, not as a little-endian word: tail bytes
  // b0 b1 b2 give b0<<16 | b1<<8 | b2.
  switch (bytes & 3) {
    case 3: rest |= static_cast<uint32_t>(*data++) << 16; [[fallthrough]];
    case 2: rest |= static_cast<uint32_t>(*data++) << 8; [[fallthrough]];
    case 1: rest |= *data; break;
    default: break;
  }
  return sum ^ rest;
}

}  // namespace

// The data bytes are summed first, then the two sizes as four little-endian bytes, continuing from
// the data's sum.
uint32_t blockChecksum(const std::string& data, uint16_t compressedSize, uint16_t uncompressedSize) {
  uint32_t sum = checksum(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 0);
  unsigned char sizes[4] = {static_cast<unsigned char>(compressedSize & 0xFF), static_cast<unsigned char>(compressedSize >> 8),
                            static_cast<unsigned char>(uncompressedSize & 0xFF),
                            static_cast<unsigned char>(uncompressedSize >> 8)};
  return checksum(sizes, 4, sum);
}

std::string buildCabinet(const std::vector<Member>& members, const CabOptions& options) {
  constexpr std::size_t kBlock = 32768;
  std::string all;
  // All members share folder 0, so their bytes form one stream that blocks may split anywhere,
  // even inside a member.
  for (const auto& m : members) all += m.data;

  std::string header;  // fields after the fixed part
  uint16_t flags = 0;
  // The two NUL-terminated names sit between the fixed header and the folder entry; filesAt and
  // dataAt below count them through header.size().
  if (options.nextCabinet) {
    flags |= 0x0002;
    header += std::string("next.cab") + '\0' + std::string("disk2") + '\0';
  }
  std::string files;
  // Uncompressed position of each member in the joined stream. Members of 5 and 7 bytes get
  // offsets 0 and 5.
  uint32_t offset = 0;
  for (const auto& m : members) {
    put32(files, static_cast<uint32_t>(m.data.size()));
    put32(files, offset);
    put16(files, 0);       // folder 0
    put16(files, 0x5B8C);  // date
    put16(files, 0x7175);  // time
    put16(files, m.attribs);
    files += m.storedName;
    files += '\0';
    offset += static_cast<uint32_t>(m.data.size());
  }
  // Rounds up: 70000 bytes give 3 blocks of 32768, 32768 and 4464 bytes. No members or empty data
  // give 0 blocks.
  std::size_t blocks = (all.size() + kBlock - 1) / kBlock;
  const std::size_t fixed = 36, folderSize = 8;
  std::size_t filesAt = fixed + header.size() + folderSize;
  std::size_t dataAt = filesAt + files.size();

  std::string data;
  for (std::size_t i = 0; i < blocks; ++i) {
    std::string piece = all.substr(i * kBlock, kBlock);
    auto size = static_cast<uint16_t>(piece.size());
    // Both size fields hold the same value because the data is stored. A block is at most 32768
    // bytes, so the size fits in 16 bits.
    put32(data, options.checksums ? blockChecksum(piece, size, size) : 0);
    put16(data, size);
    put16(data, size);
    data += piece;
  }

  std::string out = "MSCF";
  put32(out, 0);
  // Total cabinet size; reading the file entries' offset at filesAt depends on this same layout
  // arithmetic.
  put32(out, static_cast<uint32_t>(dataAt + data.size()));
  put32(out, 0);
  put32(out, static_cast<uint32_t>(filesAt));
  put32(out, 0);
  out += static_cast<char>(3);  // version 1.3
  out += static_cast<char>(1);
  put16(out, 1);  // folders
  put16(out, static_cast<uint16_t>(members.size()));
  put16(out, flags);
  put16(out, 0x1234);  // set id
  put16(out, 0);       // cabinet number in the set
  out += header;
  // The folder entry points at the first data block and gives the block count.
  put32(out, static_cast<uint32_t>(dataAt));
  put16(out, static_cast<uint16_t>(blocks));
  put16(out, 0);  // no compression
  out += files;
  out += data;
  return out;
}

}  // namespace kwoupgrade::test
