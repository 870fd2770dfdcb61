// The adapter list read from the system against what /sys/class/net says about the same
// interfaces, the test override, and the shared exclusion list.
#include "platform/net/adapters.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/net/excluded_adapters.h"

namespace {

// Returns the first line of a sysfs attribute file without its newline; a file that cannot be
// opened gives an empty string.
std::string readLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

// The expected map is keyed by interface index, so iterating it goes in index order. listAdapters
// must give the same interfaces in that order, entry for entry.
TEST(ListAdapters, MatchesSysfsInIndexOrderWithoutLoopback) {
  // Independent view: every interface with a six-byte address that is not a loopback one.
  std::map<unsigned, std::pair<std::string, std::string>> expected;  // index -> name, address
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    auto dir = entry.path();
    // Interfaces whose hardware address is not six bytes long are skipped.
    if (readLine(dir / "addr_len") != "6") continue;
    // sysfs writes flags as hexadecimal text, hence base 16.
    unsigned flags = static_cast<unsigned>(std::stoul(readLine(dir / "flags"), nullptr, 16));
    if (flags & IFF_LOOPBACK) continue;
    std::string address = readLine(dir / "address");
    // sysfs writes the address as colon-separated hex, so removing the colons gives the form
    // adapterAddressText returns.
    address.erase(std::remove(address.begin(), address.end(), ':'), address.end());
    expected[static_cast<unsigned>(std::stoul(readLine(dir / "ifindex")))] = {dir.filename().string(), address};
  }

  std::vector<platform::NetworkAdapter> adapters;
  ASSERT_TRUE(platform::listAdapters(adapters));
  ASSERT_EQ(adapters.size(), expected.size());
  auto it = expected.begin();
  for (const auto& a : adapters) {
    EXPECT_EQ(a.index, it->first);
    EXPECT_EQ(a.name, it->second.first);
    EXPECT_EQ(platform::adapterAddressText(a), it->second.second);
    ++it;
  }
}

// An installed source replaces the system list, and its false result passes through listAdapters.
// The caller's list is cleared before the source fills it. Installing an empty function brings
// back the real list.
TEST(ListAdapters, TestSourceReplacesTheSystemUntilCleared) {
  std::vector<platform::NetworkAdapter> real;
  ASSERT_TRUE(platform::listAdapters(real));

  platform::setAdapterSourceForTesting([](std::vector<platform::NetworkAdapter>& out) {
    out.push_back({"fake0", 7, {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}});
    return false;
  });
  // The "stale" entry shows that the list passed in is cleared, not appended to.
  std::vector<platform::NetworkAdapter> list = {{"stale", 1, {}}};
  EXPECT_FALSE(platform::listAdapters(list));
  ASSERT_EQ(list.size(), 1u);  // the caller's old entries are gone
  EXPECT_EQ(list[0].name, "fake0");

  platform::setAdapterSourceForTesting({});
  ASSERT_TRUE(platform::listAdapters(list));
  EXPECT_EQ(list.size(), real.size());
}

// Both cases of the same text are excluded, and an address one digit short matches nothing.
TEST(ExcludedAdapters, ListIsMatchedWithoutRegardToCase) {
  struct Case {
    const char* text;
    bool excluded;
  } cases[] = {
      {"005056C00001", true}, {"005056c00001", true}, {"005056c00008", true}, {"000000000000", true},
      {"0250F23D0001", true}, {"005345000000", true}, {"101111111111", true}, {"005056c00002", false},
      {"001122aabbcc", false}, {"", false},           {"005056C0000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::isExcludedAdapterAddress(c.text), c.excluded) << c.text;

  // The text is twelve lower-case hex digits with leading zeros kept: 00 0A stays "000a".
  platform::NetworkAdapter a{"eth0", 2, {0x00, 0x0A, 0xBC, 0xD0, 0xEF, 0xFF}};
  EXPECT_EQ(platform::adapterAddressText(a), "000abcd0efff");
}
