#include "updatecontrol/transfer/byte_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kwoupgrade {

namespace {

constexpr uint64_t kStep = 1024;
constexpr uint32_t kShrinkAbove = 524288;
constexpr uint32_t kShrinkBelow = 262144;
constexpr uint32_t kShrunkSize = 262144;
// From this size on the memory is an anonymous mapping: growing it moves page tables, not
// bytes, and the old and the new block are never both resident.
constexpr std::size_t kMapFrom = 1u << 20;
constexpr std::size_t kPage = 4096;

uint64_t roundUp(uint64_t n, uint64_t step) { return (n + step - 1) / step * step; }

}  // namespace

ByteBuffer::~ByteBuffer() { Free(); }

void ByteBuffer::Free() {
  if (data_) {
    if (mapped_) munmap(data_, allocated_);
    else std::free(data_);
  }
  data_ = nullptr;
  length_ = 0;
  capacity_ = 0;
  allocated_ = 0;
  mapped_ = false;
}

// Makes the real block hold at least `wanted` bytes (exactly `wanted` when `exact`), keeping
// the first `length_` bytes.
bool ByteBuffer::Allocate(uint64_t wanted, bool exact) {
  std::size_t size = static_cast<std::size_t>(wanted);
  if (!exact) {
    if (wanted <= allocated_) return true;
    size = std::max<std::size_t>(size, allocated_ * 2);
  }
  if (size >= kMapFrom) {
    size = static_cast<std::size_t>(roundUp(size, kPage));
    void* block;
    if (mapped_) {
      block = mremap(data_, allocated_, size, MREMAP_MAYMOVE);
      if (block == MAP_FAILED) return false;
    } else {
      block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) return false;
      if (data_) {
        std::memcpy(block, data_, length_);
        std::free(data_);
      }
    }
    data_ = static_cast<uint8_t*>(block);
    allocated_ = size;
    mapped_ = true;
    return true;
  }
  if (mapped_) {
    void* block = std::malloc(size);
    if (!block) return false;
    std::memcpy(block, data_, std::min<std::size_t>(length_, size));
    munmap(data_, allocated_);
    data_ = static_cast<uint8_t*>(block);
  } else {
    void* block = std::realloc(data_, size);
    if (!block) return false;
    data_ = static_cast<uint8_t*>(block);
  }
  allocated_ = size;
  mapped_ = false;
  return true;
}

uint8_t* ByteBuffer::Space(uint32_t n) {
  uint64_t needed = uint64_t{length_} + n;
  if (roundUp(needed, kStep) > UINT32_MAX) return nullptr;
  if (!Allocate(roundUp(needed, kStep), false)) return nullptr;
  return data_ + length_;
}

// The bookkeeping of Append once the bytes are in place at data_ + length_.
bool ByteBuffer::Commit(uint32_t n) {
  uint64_t needed = uint64_t{length_} + n;
  if (needed > capacity_) {
    uint64_t newCapacity = roundUp(needed, kStep);
    if (newCapacity > UINT32_MAX || !Allocate(newCapacity, false)) return false;
    capacity_ = static_cast<uint32_t>(newCapacity);
  } else if (capacity_ > kShrinkAbove && needed < kShrinkBelow) {
    length_ = static_cast<uint32_t>(needed);  // keep the new bytes through the move
    if (!Allocate(kShrunkSize, true)) {
      length_ -= n;
      return false;
    }
    capacity_ = kShrunkSize;
    return true;
  }
  length_ = static_cast<uint32_t>(needed);
  return true;
}

bool ByteBuffer::Append(const void* bytes, uint32_t n) {
  if (n == 0) return Commit(0);
  uint8_t* place = Space(n);
  if (!place) return false;
  if (n) std::memcpy(place, bytes, n);
  return Commit(n);
}

bool ByteBuffer::Reserve(uint32_t n) {
  if (capacity_ - length_ >= n) return true;
  uint64_t newCapacity = roundUp(uint64_t{length_} + n, kStep);
  if (newCapacity > UINT32_MAX) return false;
  if (!Allocate(newCapacity, false)) return false;
  capacity_ = static_cast<uint32_t>(newCapacity);
  return true;
}

}  // namespace kwoupgrade
