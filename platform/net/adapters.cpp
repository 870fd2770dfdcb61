/*
 * Lists the network interfaces that have a 6-byte link-layer address, leaving out loopback and
 * sorting by interface index. The list comes from getifaddrs, or from a source installed by
 * setAdapterSourceForTesting. The mutex guards only that installed source.
 */
#include "platform/net/adapters.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace platform {
namespace {

std::mutex sourceMutex;
std::function<bool(std::vector<NetworkAdapter>&)> testSource;

bool readFromSystem(std::vector<NetworkAdapter>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // AF_PACKET entries are the ones whose address is a sockaddr_ll holding the link-layer
    // address.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    // Windows leaves the loopback interface out of its adapter list.
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    sockaddr_ll link{};
    std::memcpy(&link, it->ifa_addr, sizeof link);
    if (link.sll_halen != 6) continue;
    NetworkAdapter adapter;
    adapter.name = it->ifa_name ? it->ifa_name : "";
    adapter.index = static_cast<unsigned>(link.sll_ifindex);
    std::copy_n(link.sll_addr, 6, adapter.address.begin());
    out.push_back(std::move(adapter));
  }
  freeifaddrs(list);
  // The stable sort keeps getifaddrs order among entries with equal indexes.
  std::stable_sort(out.begin(), out.end(),
                   [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
  return true;
}

}  // namespace

bool listAdapters(std::vector<NetworkAdapter>& out) {
  out.clear();
  std::function<bool(std::vector<NetworkAdapter>&)> source;
  {
    std::lock_guard<std::mutex> lock(sourceMutex);
    source = testSource;
  }
  if (source) return source(out);
  return readFromSystem(out);
}

void setAdapterSourceForTesting(std::function<bool(std::vector<NetworkAdapter>&)> source) {
  std::lock_guard<std::mutex> lock(sourceMutex);
  testSource = std::move(source);
}

}  // namespace platform
