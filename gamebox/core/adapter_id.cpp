/*
 * Builds an identifier from the first listed network adapter whose address is not excluded. The
 * identifier is the address's 12 hex digits followed by a 7-digit check value computed over that
 * text. The check is a table-driven CRC loop whose table holds the reflected entries in reordered
 * rows.
 */
#include "gamebox/core/adapter_id.h"

#include <vector>

#include "platform/net/adapters.h"
#include "platform/net/excluded_adapters.h"

namespace plumo {
namespace {

// Eight shift-and-xor steps of the index, the bitwise form of a reflected table entry.
constexpr uint32_t standardEntry(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}

// The standard reflected table cut into rows of six (the last row holds four) with the rows
// stored last first; entry order inside a row is kept.
constexpr std::array<uint32_t, 256> makeScrambledTable() {
  std::array<uint32_t, 256> t{};
  std::size_t pos = 0;
  // rowStart 252 copies entries 252 to 255, then 246 copies 246 to 251, down to row 0, which fills
  // t[250..255].
  for (int rowStart = 252; rowStart >= 0; rowStart -= 6) {
    for (int i = rowStart; i < rowStart + 6 && i < 256; ++i) t[pos++] = standardEntry(static_cast<uint32_t>(i));
  }
  return t;
}

constexpr std::array<uint32_t, 256> kTable = makeScrambledTable();
static_assert(kTable[0] == standardEntry(252) && kTable[4] == standardEntry(246) &&
              kTable[250] == standardEntry(0) && kTable[255] == standardEntry(5));

const char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string AdapterCheck(std::string_view text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : text) crc = kTable[(b ^ crc) & 0xFF] ^ (crc >> 8);
  crc = ~crc;
  std::string out;
  // The bytes go out least significant first. For example, 0x12345678 gives "78563412", and
  // pop_back leaves "7856341".
  for (int i = 0; i < 4; ++i) {
    uint8_t byte = static_cast<uint8_t>(crc >> (8 * i));
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  out.pop_back();
  return out;
}

std::string AdapterAddressText(const std::array<uint8_t, 6>& address) {
  std::string out;
  for (uint8_t b : address) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string AdapterId() {
  try {
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::listAdapters(adapters)) return {};
    std::string text;
    for (const auto& a : adapters) {
      // Each byte becomes two upper-case hex digits, high nibble first, giving 12 characters.
      text = AdapterAddressText(a.address);
      if (!platform::isExcludedAdapterAddress(text)) break;
    }
    // An empty adapter list leaves text empty, and any exception also returns an empty id.
    if (text.empty()) return {};
    return text + AdapterCheck(text);
  } catch (...) {
    return {};
  }
}

}  // namespace plumo
