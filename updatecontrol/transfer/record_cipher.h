// The block cipher of the telemetry records: DES on 8-byte blocks in codebook order, with
// three deviations in how bits are arranged that the log servers expect. The same code runs
// plain DES when the deviations are switched off, which is how its tables are checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kwoupgrade {

namespace recordcipher {

struct DesOptions {
  // Bit n (from 1) of a byte string is bit (n-1) mod 8 from the least significant end of byte
  // (n-1) div 8, when data and key are loaded and when the result is stored. DES numbers from
  // the most significant bit.
  bool lsbFirstBits = false;
  // An S-box result v enters the 32-bit string as v&1, v>>1&1, v>>2&1, v>>3&1; DES puts its
  // most significant bit first.
  bool sboxLsbFirst = false;
  // DES exchanges L16 and R16 before the final permutation.
  bool swapBeforeFinal = true;
};

inline constexpr DesOptions kStandardDes{};
inline constexpr DesOptions kRecordDes{true, true, false};

class DesCipher {
 public:
  DesCipher(const uint8_t key[8], DesOptions options);

  void encipherBlock(const uint8_t in[8], uint8_t out[8]) const;
  void decipherBlock(const uint8_t in[8], uint8_t out[8]) const;

  // Codebook order over whole blocks; a trailing piece shorter than a block is left alone.
  void encipher(const uint8_t* in, uint8_t* out, std::size_t length) const;
  void decipher(const uint8_t* in, uint8_t* out, std::size_t length) const;

 private:
  uint64_t run(uint64_t block, bool decipher) const;
  DesOptions options_;
  uint64_t subkeys_[16];
};

// The sender's key object: a zero-filled text buffer and the length stored with it. The
// subkeys come from the first 8 bytes of the buffer.
struct RecordKey {
  char text[32] = {};
  int length = 0;
};

inline constexpr std::string_view kRecordKeyText = "qnfrtwkm";
inline constexpr std::size_t kDatagramSize = 256;

RecordKey makeRecordKey(std::string_view text = kRecordKeyText);

// The record cipher over `length` bytes (a multiple of 8).
void encipherRecord(const RecordKey& key, const uint8_t* in, uint8_t* out, std::size_t length);
void decipherRecord(const RecordKey& key, const uint8_t* in, uint8_t* out, std::size_t length);

namespace detail {
// Pieces exposed so tests can check them on their own. Bit strings are held with bit 1 as
// the most significant bit of the value.
uint64_t initialPermutation(uint64_t block);
uint64_t finalPermutation(uint64_t block);
// The eight S-boxes applied to a 48-bit value, before the permutation P.
uint32_t substitute(uint64_t bits48, bool sboxLsbFirst);
}  // namespace detail

}  // namespace recordcipher

}  // namespace kwoupgrade
