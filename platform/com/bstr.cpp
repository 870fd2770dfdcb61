/*
 * Each BSTR is one malloc block: a 32-bit byte count, the UTF-16 characters, then a NUL that the
 * count leaves out. The BSTR points just past the count, so freeing steps back kPrefix bytes, and
 * both lengths come from that prefix. Every allocation goes through SysAllocStringLen, which
 * refuses lengths whose byte count would not fit the prefix.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "platform/text/text.h"

namespace platform::com {
namespace {
constexpr std::size_t kPrefix = sizeof(uint32_t);
// Largest length whose byte count still fits the 32-bit prefix.
constexpr uint32_t kMaxLength = (UINT32_MAX - kPrefix - sizeof(char16_t)) / sizeof(char16_t);

uint32_t& prefixOf(BSTR s) { return *reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(s) - kPrefix); }
}  // namespace

BSTR SysAllocStringLen(const char16_t* text, uint32_t length) {
  if (length > kMaxLength) return nullptr;
  // Computed in size_t so the product cannot wrap; for length 3 the block is 4 + 6 + 2 = 12 bytes.
  const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
  auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(char16_t)));
  if (!block) return nullptr;
  const auto prefix = static_cast<uint32_t>(bytes);
  std::memcpy(block, &prefix, kPrefix);
  auto* s = reinterpret_cast<BSTR>(block + kPrefix);
  if (text)
    std::memcpy(s, text, bytes);
  else
    std::memset(s, 0, bytes);
  // The terminator lies past the counted bytes, so SysStringLen never includes it.
  s[length] = u'\0';
  return s;
}

BSTR SysAllocString(const char16_t* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<char*>(s) - kPrefix);
}

uint32_t SysStringByteLen(BSTR s) { return s ? prefixOf(s) : 0; }
uint32_t SysStringLen(BSTR s) { return SysStringByteLen(s) / sizeof(char16_t); }

BSTR allocBstr(std::u16string_view text) {
  // Checked before the cast, so an over-long view fails instead of being cut to its low 32 bits.
  if (text.size() > kMaxLength) return nullptr;
  return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
}

BSTR allocBstrUtf8(std::string_view utf8) { return allocBstr(platform::toUtf16(utf8)); }

std::u16string_view bstrView(BSTR s) { return s ? std::u16string_view(s, SysStringLen(s)) : std::u16string_view(); }

std::string bstrToUtf8(BSTR s) { return platform::fromUtf16(bstrView(s)); }

}  // namespace platform::com
