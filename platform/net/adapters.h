// The machine's network adapters as GetAdaptersInfo lists them: link-layer addresses of six
// bytes, in interface-index order, loopback left out. Tests replace the source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

struct NetworkAdapter {
  std::string name;
  unsigned index = 0;
  std::array<uint8_t, 6> address{};
};

// False when the list cannot be read (the caller's "GetAdaptersInfo failed").
bool listAdapters(std::vector<NetworkAdapter>& out);

// Replaces the real source (getifaddrs); an empty function restores it.
void setAdapterSourceForTesting(std::function<bool(std::vector<NetworkAdapter>&)> source);

}  // namespace platform
