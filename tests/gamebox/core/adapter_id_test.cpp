// The adapter identifier: the check value against the worked examples, and which adapter of
// the machine's list is chosen.
#include <gtest/gtest.h>

#include <optional>

#include "gamebox/core/adapter_id.h"
#include "platform/net/adapters.h"

namespace plumo::test {
namespace {

using plumo::AdapterCheck;
using plumo::AdapterId;
using Mac = std::array<uint8_t, 6>;

TEST(AdapterCheck, WorkedExamples) {
  struct Case {
    const char* text;
    const char* check;
  } cases[] = {
      {"abc", "13DDBE2"},           // CRC 0x2EBEDD13 written as 13 DD BE 2E, last digit dropped
      {"001122AABBCC", "893D97F"},  // an adapter address text
  };
  for (const auto& c : cases) EXPECT_EQ(AdapterCheck(c.text), c.check) << c.text;
}

// Each byte becomes two upper-case hex digits with its leading zero kept, so 0x00 gives "00" and
// six bytes give twelve characters.
TEST(AdapterAddressText, UpperCaseHexWithoutSeparators) {
  EXPECT_EQ(plumo::AdapterAddressText({0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc}), "001122AABBCC");
  EXPECT_EQ(plumo::AdapterAddressText({0x02, 0x50, 0xf2, 0x3d, 0x00, 0x01}), "0250F23D0001");
}

class AdapterIdTest : public ::testing::Test {
 protected:
  // Resets the test source with an empty function, so one test's fake list does not carry into the
  // next.
  void TearDown() override { platform::setAdapterSourceForTesting({}); }

  // Installs a fake list; nullopt stands for a list that cannot be read.
  static void useAdapters(std::optional<std::vector<Mac>> macs) {
    // The lambda holds its own copy of the list. Returning false stands for an unreadable list.
    // Index numbering starts at 2, and each name follows its index: eth2, eth3 and so on.
    platform::setAdapterSourceForTesting([macs](std::vector<platform::NetworkAdapter>& out) {
      if (!macs) return false;
      out.clear();
      unsigned index = 2;
      for (const Mac& m : *macs) out.push_back({"eth" + std::to_string(index), index++, m});
      return true;
    });
  }
};

// An expected id is the address text followed by its check, e.g. 001122AABBCC plus 893D97F. The
// cases show the 00:50:56:C0 and dial-up addresses being skipped. When no other adapter remains,
// the last one walked is used.
TEST_F(AdapterIdTest, ChoosesFirstAdapterNotExcluded) {
  const Mac vmnet1{0x00, 0x50, 0x56, 0xC0, 0x00, 0x01};
  const Mac vmnet8{0x00, 0x50, 0x56, 0xC0, 0x00, 0x08};
  const Mac dialUp{0x02, 0x50, 0xF2, 0x3D, 0x00, 0x01};  // listed in lower case
  const Mac physical{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  const Mac second{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  struct Case {
    const char* name;
    std::optional<std::vector<Mac>> adapters;
    std::string expected;
  } cases[] = {
      {"list unreadable", std::nullopt, ""},
      {"no adapter", std::vector<Mac>{}, ""},
      {"only a virtual adapter: it is used", std::vector<Mac>{vmnet1}, "005056C00001" + AdapterCheck("005056C00001")},
      {"virtual first, physical second", std::vector<Mac>{vmnet1, physical}, "001122AABBCC893D97F"},
      {"dial-up first", std::vector<Mac>{dialUp, physical}, "001122AABBCC893D97F"},
      {"several excluded first", std::vector<Mac>{vmnet8, vmnet1, dialUp, physical}, "001122AABBCC893D97F"},
      {"first real one wins", std::vector<Mac>{physical, second}, "001122AABBCC893D97F"},
      {"all excluded: the last walked", std::vector<Mac>{vmnet1, dialUp}, "0250F23D0001" + AdapterCheck("0250F23D0001")},
  };
  // Each case installs its own list before calling, so every result reflects only that case's
  // adapters.
  for (const auto& c : cases) {
    useAdapters(c.adapters);
    EXPECT_EQ(AdapterId(), c.expected) << c.name;
  }
}

TEST_F(AdapterIdTest, ComputedAnewOnEveryCall) {
  useAdapters(std::vector<Mac>{{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}});
  // 19 is 12 address characters plus 7 check characters. The empty result after swapping the list
  // shows that nothing is kept between calls.
  EXPECT_EQ(AdapterId().size(), 19u);
  useAdapters(std::vector<Mac>{});
  EXPECT_EQ(AdapterId(), "");
}

}  // namespace
}  // namespace plumo::test
