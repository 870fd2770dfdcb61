// Name resolution: dotted addresses pass through, names go to the system resolver, unknown
// names fail. Only loopback names are asked for; the machine has no outside network.
#include "platform/net/resolve.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

std::string dotted(const in_addr& a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

TEST(ResolveIpv4, DottedAddressesAndLoopbackNames) {
  const struct {
    const char* host;
    bool found;
    const char* address;  // empty: any
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"},
      {"10.20.30.40", true, "10.20.30.40"},   // never asked of the resolver
      {"localhost", true, "127.0.0.1"},
      {"name.invalid", false, ""},            // RFC 6761: never resolves
      {"", false, ""},
  };
  for (const auto& c : cases) {
    in_addr a{};
    EXPECT_EQ(platform::resolveIpv4(c.host, a), c.found) << c.host;
    if (c.found && *c.address) {
      EXPECT_EQ(dotted(a), c.address) << c.host;
    }
  }
}

TEST(ResolveDatagramDestination, PrefersIpv4AndCarriesThePort) {
  platform::SocketAddress out;
  ASSERT_TRUE(platform::resolveDatagramDestination("localhost", "10130", out));
  ASSERT_EQ(out.address.ss_family, AF_INET);
  ASSERT_EQ(out.length, sizeof(sockaddr_in));
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&out.address);
  EXPECT_EQ(ntohs(v4->sin_port), 10130);
  EXPECT_EQ(dotted(v4->sin_addr), "127.0.0.1");

  platform::SocketAddress v6;
  ASSERT_TRUE(platform::resolveDatagramDestination("::1", "7", v6));  // IPv6-only still resolves
  EXPECT_EQ(v6.address.ss_family, AF_INET6);

  platform::SocketAddress none;
  EXPECT_FALSE(platform::resolveDatagramDestination("name.invalid", "7", none));
}

}  // namespace
