// The network-adapter identifier carried by every usage record: the hardware address of the
// first real adapter as upper-case hexadecimal text, followed by a 7-character check value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace plumo {

// The 7-character check of an address text: a CRC-32 computed with a row-reversed copy of the
// standard table, its four bytes written least significant first as hexadecimal pairs, the
// last digit dropped. The server recomputes it, so the table layout must stay exactly so.
std::string AdapterCheck(std::string_view text);

// Six address bytes as twelve upper-case hexadecimal digits, no separators.
std::string AdapterAddressText(const std::array<uint8_t, 6>& address);

// Address text + check of the first adapter not on the shared exclusion list
// (platform/net/excluded_adapters.h) (the last adapter when
// all are excluded); empty when the list cannot be read or holds no adapter. Computed anew on
// every call, as adapters come and go.
std::string AdapterId();

}  // namespace plumo
