// The record cipher: plain DES from the same code checked against published vectors, each
// of the three bit-arrangement differences checked against an equivalent construction from
// plain DES (or by hand where none exists), and the full record cipher pinned by vectors.
#include "updatecontrol/transfer/record_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kwoupgrade::test {

using recordcipher::DesCipher;
using recordcipher::DesOptions;

namespace {

using Block = std::vector<uint8_t>;

Block fromHex(const std::string& hex) {
  Block out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string toHex(const Block& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (uint8_t v : b) {
    s += digits[v >> 4];
    s += digits[v & 15];
  }
  return s;
}

Block encipher(const Block& key, const Block& plain, DesOptions options) {
  Block out(plain.size());
  DesCipher(key.data(), options).encipher(plain.data(), out.data(), plain.size());
  return out;
}

Block decipher(const Block& key, const Block& data, DesOptions options) {
  Block out(data.size());
  DesCipher(key.data(), options).decipher(data.data(), out.data(), data.size());
  return out;
}

uint8_t reverseByte(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<uint8_t>(0x80 >> i);
  return r;
}

Block reverseEachByte(Block b) {
  for (auto& v : b) v = reverseByte(v);
  return b;
}

uint64_t toWord(const Block& b) {
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return v;
}

Block fromWord(uint64_t v) {
  Block b(8);
  for (int i = 7; i >= 0; --i, v >>= 8) b[i] = static_cast<uint8_t>(v);
  return b;
}

Block randomBlock(std::mt19937_64& rng) { return fromWord(rng()); }

}  // namespace

TEST(StandardDes, PublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  } cases[] = {
      {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
      {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
      // "Now is the time for all " in codebook order.
      {"0123456789ABCDEF", "4E6F77206973207468652074696D6520666F7220616C6C20",
       "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Block plain = fromHex(c.plain);
    EXPECT_EQ(toHex(encipher(fromHex(c.key), plain, recordcipher::kStandardDes)), c.cipher);
    EXPECT_EQ(decipher(fromHex(c.key), fromHex(c.cipher), recordcipher::kStandardDes), plain);
  }
}

// Rivest's chain: X(i+1) = E(X(i), X(i)) for even i and D(X(i), X(i)) for odd i; after 16 steps
// from 9474B8E8C73BCA7D it reaches 1B1A2DDB4C642438. It touches every S-box entry.
TEST(StandardDes, RivestChain) {
  Block x = fromHex("9474B8E8C73BCA7D");
  for (int i = 0; i < 16; ++i)
    x = (i % 2 == 0) ? encipher(x, x, recordcipher::kStandardDes) : decipher(x, x, recordcipher::kStandardDes);
  EXPECT_EQ(toHex(x), "1B1A2DDB4C642438");
}

// Least-significant-first bit numbering is plain DES on bit-reversed bytes: key, data and result.
TEST(RecordCipherDifferences, LsbFirstNumberingIsDesOnReversedBytes) {
  std::mt19937_64 rng(46);
  DesOptions lsbOnly{true, false, true};
  for (int i = 0; i < 50; ++i) {
    Block key = randomBlock(rng), plain = randomBlock(rng);
    Block expected = reverseEachByte(encipher(reverseEachByte(key), reverseEachByte(plain), recordcipher::kStandardDes));
    ASSERT_EQ(toHex(encipher(key, plain, lsbOnly)), toHex(expected));
  }
  // PC-1 never looks at bit 8 of a key byte; with this numbering that is the most
  // significant bit, so flipping it changes nothing, and flipping the least significant does.
  Block key = fromHex("133457799BBCDFF1"), plain = fromHex("0123456789ABCDEF");
  Block highFlipped = key, lowFlipped = key;
  for (auto& b : highFlipped) b ^= 0x80;
  lowFlipped[0] ^= 0x01;
  EXPECT_EQ(encipher(highFlipped, plain, lsbOnly), encipher(key, plain, lsbOnly));
  EXPECT_NE(encipher(lowFlipped, plain, lsbOnly), encipher(key, plain, lsbOnly));
}

// Leaving out the exchange before the final permutation: IP(result) is plain DES's IP(result)
// with its halves exchanged.
TEST(RecordCipherDifferences, NoFinalSwapExchangesHalvesOfPlainDes) {
  std::mt19937_64 rng(463);
  DesOptions noSwapOnly{false, false, false};
  for (int i = 0; i < 50; ++i) {
    Block key = randomBlock(rng), plain = randomBlock(rng);
    uint64_t standard = recordcipher::detail::initialPermutation(toWord(encipher(key, plain, recordcipher::kStandardDes)));
    uint64_t exchanged = (standard << 32) | (standard >> 32);
    uint64_t variant = recordcipher::detail::initialPermutation(toWord(encipher(key, plain, noSwapOnly)));
    ASSERT_EQ(variant, exchanged);
  }
}

// No plain-DES construction gives the reversed S-box output, so the substitution layer is
// checked by hand: an all-zero input selects row 0, column 0 of every box (14 15 10 7 2 12 4 13),
// which enters most significant bit first as EFA72C4D and least significant first as 7F5E432B.
// Input 3F (binary 111111) in the first box selects row 3, column 15 of S1, 13 = 1101 -> 1011.
TEST(RecordCipherDifferences, SboxOutputEntersLeastSignificantBitFirst) {
  EXPECT_EQ(recordcipher::detail::substitute(0, false), 0xEFA72C4Du);
  EXPECT_EQ(recordcipher::detail::substitute(0, true), 0x7F5E432Bu);
  EXPECT_EQ(recordcipher::detail::substitute(uint64_t{0x3F} << 42, false) >> 28, 0xDu);
  EXPECT_EQ(recordcipher::detail::substitute(uint64_t{0x3F} << 42, true) >> 28, 0xBu);
  // And it reaches the cipher: the result differs from plain DES's.
  Block key = fromHex("133457799BBCDFF1"), plain = fromHex("0123456789ABCDEF");
  EXPECT_NE(encipher(key, plain, DesOptions{false, true, true}), encipher(key, plain, recordcipher::kStandardDes));
}

// The three differences together compose as the separate checks say: the record cipher is the
// reversed-S-box cipher on bit-reversed bytes, with the halves exchanged before the final
// permutation.
TEST(RecordCipherDifferences, AllThreeCompose) {
  std::mt19937_64 rng(936);
  DesOptions sboxOnly{false, true, true};
  for (int i = 0; i < 50; ++i) {
    Block key = randomBlock(rng), plain = randomBlock(rng);
    uint64_t inner = toWord(encipher(reverseEachByte(key), reverseEachByte(plain), sboxOnly));
    uint64_t ip = recordcipher::detail::initialPermutation(inner);
    Block expected = reverseEachByte(fromWord(recordcipher::detail::finalPermutation((ip << 32) | (ip >> 32))));
    ASSERT_EQ(toHex(encipher(key, plain, recordcipher::kRecordDes)), toHex(expected));
  }
}

TEST(RecordCipher, KnownAnswersUnderTheRecordKey) {
  // Computed with this implementation once its parts passed the checks above; they pin the
  // bytes the log servers receive.
  recordcipher::RecordKey key = recordcipher::makeRecordKey();
  ASSERT_EQ(key.length, 8);
  ASSERT_EQ(std::string(key.text), "qnfrtwkm");
  struct Case {
    std::string plain;
    const char* cipher;
  } cases[] = {
      {std::string(8, '\0'), "53F4EB0DE666FE7E"},
      {"VeltraUp", "2E7625F4576174B2"},
      {"date\tupg", "DCEDA07ACD00D7FB"},
  };
  for (const auto& c : cases) {
    Block plain(c.plain.begin(), c.plain.end()), out(8);
    recordcipher::encipherRecord(key, plain.data(), out.data(), 8);
    EXPECT_EQ(toHex(out), c.cipher) << toHex(plain);
  }
}

TEST(RecordCipher, RoundTripsAndCodebookOrder) {
  recordcipher::RecordKey key = recordcipher::makeRecordKey();
  std::mt19937_64 rng(256);
  Block plain(256);
  for (auto& b : plain) b = static_cast<uint8_t>(rng());
  std::memset(plain.data() + 128, 0, 128);  // zero fill, as behind a short record
  Block cipher(256), back(256);
  recordcipher::encipherRecord(key, plain.data(), cipher.data(), 256);
  recordcipher::decipherRecord(key, cipher.data(), back.data(), 256);
  EXPECT_EQ(back, plain);
  EXPECT_NE(cipher, plain);
  // No chaining: every zero block enciphers alike, and each block stands alone.
  for (int i = 17; i < 32; ++i) EXPECT_TRUE(std::equal(cipher.begin() + 128, cipher.begin() + 136, cipher.begin() + 8 * i));
  Block single(8);
  recordcipher::encipherRecord(key, plain.data() + 40, single.data(), 8);
  EXPECT_TRUE(std::equal(single.begin(), single.end(), cipher.begin() + 40));
  // Only the stored length of the key counts: a longer text with the same first 8 bytes and a
  // stored length of 8 is the same key.
  recordcipher::RecordKey longer = recordcipher::makeRecordKey("qnfrtwkmXYZ");
  longer.length = 8;
  Block again(256);
  recordcipher::encipherRecord(longer, plain.data(), again.data(), 256);
  EXPECT_EQ(again, cipher);
}

}  // namespace kwoupgrade::test
