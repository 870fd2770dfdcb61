// ByteBuffer: the growable byte buffer the downloader collects a response in.
//
// `capacity` follows the documented steps (raised to the next multiple of 1024 on growth,
// shrunk to 256 KiB when a buffer above 512 KiB is reused for little data). The memory behind
// it grows geometrically, so filling a buffer of N bytes in small appends costs O(N) copying
// instead of one reallocation per append; large allocations live in their own mappings so a
// reallocation remaps pages rather than copying them and the peak stays near the contents.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kwoupgrade {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  virtual ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Appends `n` bytes. False, with the buffer unchanged, when the length would pass 32 bits
  // or memory cannot be had.
  bool Append(const void* bytes, uint32_t n);
  // Makes room for `n` more bytes after `length`. False as Append.
  bool Reserve(uint32_t n);
  // Append in two steps, for a producer that writes in place (a receive straight into the
  // buffer): Space(n) returns where up to `n` bytes may be written after `length` (null when
  // the memory cannot be had), without touching `capacity`; Commit(n) then accounts for the
  // `n` bytes written there exactly as Append(bytes, n) would have.
  uint8_t* Space(uint32_t n);
  bool Commit(uint32_t n);
  // Length to 0; the memory is kept.
  void Clear() { length_ = 0; }
  // Frees the memory; everything back to zero/null.
  void Free();

  uint8_t* data() const { return data_; }
  uint32_t length() const { return length_; }
  uint32_t capacity() const { return capacity_; }

 private:
  bool Allocate(uint64_t wanted, bool exact);

  uint8_t* data_ = nullptr;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
  std::size_t allocated_ = 0;  // bytes really held behind `data_` (>= capacity_)
  bool mapped_ = false;        // `data_` is an anonymous mapping rather than heap memory
};

}  // namespace kwoupgrade
