// Globally unique identifiers of classes, interfaces, type libraries and categories, with
// their registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com {

struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};

using IID = GUID;
using CLSID = GUID;
using CATID = GUID;

// Parses the braced text form; hexadecimal digits in either case. Anything else (no braces,
// wrong lengths, stray characters, surrounding spaces) gives nothing.
constexpr std::optional<GUID> parseGuid(std::string_view text) {
  if (text.size() != 38 || text[0] != '{' || text[37] != '}') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  uint8_t bytes[16] = {};
  int n = 0;
  for (std::size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    int hi = hex(text[i]), lo = i + 1 < 37 ? hex(text[i + 1]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi * 16 + lo);
    ++i;
  }
  GUID g;
  g.Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

// A GUID written in source: malformed text does not compile.
consteval GUID makeGuid(std::string_view text) {
  auto g = parseGuid(text);
  if (!g) throw "malformed GUID text";
  return *g;
}

// The text form in upper case, as the registry keys are written.
std::string guidToString(const GUID& guid);
std::u16string guidToString16(const GUID& guid);

inline constexpr GUID GUID_NULL{};
inline constexpr IID IID_NULL{};

// Well-known identifiers.
inline constexpr IID IID_IUnknown = makeGuid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = makeGuid("{00000001-0000-0000-C000-000000000046}");
inline constexpr IID IID_IDispatch = makeGuid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_IConnectionPointContainer = makeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = makeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo = makeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IProvideClassInfo2 = makeGuid("{A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851}");
inline constexpr IID IID_IObjectSafety = makeGuid("{CB5BDC81-93C1-11CF-8F20-00805F2CD064}");
// This project's own reduced type-information interface (see type_info.h); not the Windows one.
inline constexpr IID IID_ITypeInfo = makeGuid("{9A000431-5F3B-4104-8EE5-136E602249AE}");

// The standard dispatch proxy, named as ProxyStubClsid32 of every dispinterface.
inline constexpr CLSID CLSID_PSDispatch = makeGuid("{00020420-0000-0000-C000-000000000046}");

inline constexpr CATID CATID_SafeForScripting = makeGuid("{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
inline constexpr CATID CATID_SafeForInitializing = makeGuid("{7DD95802-9882-11CF-9FA9-00AA006C42C4}");

}  // namespace platform::com
