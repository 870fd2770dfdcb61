// Internals of the version block readers: random access to a file and the per-format parsers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/version/version_info.h"

namespace platform::version_detail {

// A read-only file read at offsets; nothing is read that the parsers do not ask for.
class FileBytes {
 public:
  explicit FileBytes(const std::string& path);
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }
  // Exactly `n` bytes at `offset`; false when any of them lies past the end.
  bool read(uint64_t offset, void* out, std::size_t n) const;
  // Up to `n` bytes at `offset`, fewer when the file ends first.
  std::string readUpTo(uint64_t offset, std::size_t n) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

inline uint16_t le16(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t le32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint64_t le64(const void* p) {
  return uint64_t{le32(p)} | (uint64_t{le32(static_cast<const unsigned char*>(p) + 4)} << 32);
}

// Reads the 13 words of a VS_FIXEDFILEINFO (the caller checks that 52 bytes are there).
FixedFileInfo fixedInfoAt(const char* p);

// The description of our ELF note: fixed information, string area size, string area.
FileVersionInfo parseKwoVersionBlock(std::string_view desc);

FileVersionInfo readElfVersionInfo(const FileBytes& file);
FileVersionInfo readPeVersionInfo(const FileBytes& file);

}  // namespace platform::version_detail
