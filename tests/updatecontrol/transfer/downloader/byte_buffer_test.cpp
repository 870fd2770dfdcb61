// ByteBuffer: the capacity steps callers see, the shrink of a large buffer reused for little
// data, contents kept across every move of the memory, and growth refused past 32 bits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "updatecontrol/transfer/byte_buffer.h"

namespace kwoupgrade::test {

namespace {

std::string contents(const ByteBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data()), b.length()); }

TEST(ByteBufferTest, StartsEmpty) {
  ByteBuffer b;
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.length(), 0u);
  EXPECT_EQ(b.capacity(), 0u);
}

TEST(ByteBufferTest, CapacityGrowsToTheNextMultipleOf1024) {
  struct Step {
    enum { Append, Reserve, Clear } op;
    uint32_t n;
    uint32_t length;
    uint32_t capacity;
  };
  const std::vector<Step> steps = {
      {Step::Append, 1, 1, 1024},       {Step::Append, 1023, 1024, 1024}, {Step::Append, 1, 1025, 2048},
      {Step::Reserve, 1023, 1025, 2048}, {Step::Reserve, 1024, 1025, 3072}, {Step::Reserve, 4096, 1025, 6144},
      {Step::Append, 0, 1025, 6144},    {Step::Clear, 0, 0, 6144},        {Step::Append, 6144, 6144, 6144},
      {Step::Append, 856, 7000, 7168},
  };
  ByteBuffer b;
  std::string expected;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(i);
    if (s.op == Step::Append) {
      std::string bytes(s.n, static_cast<char>('a' + i));
      ASSERT_TRUE(b.Append(bytes.data(), s.n));
      expected += bytes;
    } else if (s.op == Step::Reserve) {
      ASSERT_TRUE(b.Reserve(s.n));
    } else {
      b.Clear();
      expected.clear();
    }
    EXPECT_EQ(b.length(), s.length);
    EXPECT_EQ(b.capacity(), s.capacity);
    EXPECT_EQ(contents(b), expected);
  }
}

// A buffer above 512 KiB that takes less than 256 KiB shrinks to exactly 256 KiB; at or above
// 256 KiB it keeps its size.
TEST(ByteBufferTest, ShrinksALargeBufferReusedForLittleData) {
  for (uint32_t big : {600u * 1024, 8u * 1024 * 1024}) {  // heap memory and a mapping
    SCOPED_TRACE(big);
    ByteBuffer b;
    std::string filler(big, 'f');
    ASSERT_TRUE(b.Append(filler.data(), big));
    EXPECT_EQ(b.capacity(), big);
    b.Clear();
    ASSERT_TRUE(b.Append("abc", 3));
    EXPECT_EQ(b.capacity(), 262144u);
    EXPECT_EQ(contents(b), "abc");
    // Filling it again grows it the usual way, the old bytes kept.
    std::string more(300000, 'm');
    ASSERT_TRUE(b.Append(more.data(), static_cast<uint32_t>(more.size())));
    EXPECT_EQ(b.capacity(), 300032u);
    EXPECT_EQ(contents(b), "abc" + more);
  }
  ByteBuffer keep;
  std::string filler(600 * 1024, 'f');
  ASSERT_TRUE(keep.Append(filler.data(), static_cast<uint32_t>(filler.size())));
  keep.Clear();
  std::string quarter(262144, 'q');
  ASSERT_TRUE(keep.Append(quarter.data(), static_cast<uint32_t>(quarter.size())));
  EXPECT_EQ(keep.capacity(), 600u * 1024) << "needed is not below 256 KiB";
}

// Many small appends, as a download makes them, across the move from heap memory to a mapping.
TEST(ByteBufferTest, KeepsContentsThroughManySmallAppends) {
  ByteBuffer b;
  std::string expected;
  for (uint32_t i = 0; i < 4096; ++i) {
    std::string chunk(4093, static_cast<char>(i * 7));
    chunk += std::to_string(i % 1000);
    ASSERT_TRUE(b.Append(chunk.data(), static_cast<uint32_t>(chunk.size())));
    expected += chunk;
  }
  EXPECT_EQ(b.length(), expected.size());
  EXPECT_EQ(b.capacity(), (expected.size() + 1023) / 1024 * 1024);
  EXPECT_TRUE(contents(b) == expected);
  b.Free();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(b.capacity(), 0u);
}

// Receiving in place (Space, then Commit) leaves the buffer exactly as appending the same
// pieces would, shrink included.
TEST(ByteBufferTest, InPlaceAppendMatchesAppend) {
  const std::vector<uint32_t> pieces = {0, 10, 4096, 1014, 300000, 0, 65536, 7, 700000};
  ByteBuffer appended, inPlace;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << " piece " << i);
      std::string bytes(pieces[i], static_cast<char>('A' + i));
      ASSERT_TRUE(appended.Append(bytes.data(), pieces[i]));
      uint8_t* place = inPlace.Space(262144 + pieces[i]);
      ASSERT_NE(place, nullptr);
      std::memcpy(place, bytes.data(), bytes.size());
      ASSERT_TRUE(inPlace.Commit(pieces[i]));
      EXPECT_EQ(inPlace.length(), appended.length());
      EXPECT_EQ(inPlace.capacity(), appended.capacity());
      EXPECT_TRUE(contents(inPlace) == contents(appended));
      if (round == 1 && i == 0) {
        EXPECT_EQ(appended.capacity(), 262144u) << "shrunk on reuse";
      }
    }
    // Reused for little data: both shrink to 256 KiB on the next piece.
    appended.Clear();
    inPlace.Clear();
  }
}

TEST(ByteBufferTest, RefusesToGrowPast32Bits) {
  ByteBuffer b;
  ASSERT_TRUE(b.Append("x", 1));
  EXPECT_FALSE(b.Append("y", UINT32_MAX));
  EXPECT_FALSE(b.Reserve(UINT32_MAX - 100));
  EXPECT_EQ(b.length(), 1u);
  EXPECT_EQ(b.capacity(), 1024u);
  EXPECT_EQ(contents(b), "x");
}

}  // namespace

}  // namespace kwoupgrade::test
