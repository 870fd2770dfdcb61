#include "platform/net/excluded_adapters.h"

#include <cstdio>

#include "platform/text/text.h"

namespace platform {
namespace {
// VMware host-only and NAT adapters, an all-zero address, dial-up and other placeholders.
constexpr std::string_view kExcluded[] = {
    "005056C00001", "005056C00008", "000000000000", "0250f23d0001", "005345000000", "101111111111",
};
}  // namespace

std::string adapterAddressText(const NetworkAdapter& adapter) {
  char text[13];
  const auto& a = adapter.address;
  std::snprintf(text, sizeof text, "%.2x%.2x%.2x%.2x%.2x%.2x", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

bool isExcludedAdapterAddress(std::string_view hexText) {
  for (std::string_view excluded : kExcluded) {
    if (equalsIgnoreCase(hexText, excluded)) return true;
  }
  return false;
}

}  // namespace platform
