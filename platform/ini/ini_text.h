// Conversions between the program's UTF-8 and a file's units. Internal to platform/ini.
#pragma once

#include <string>
#include <string_view>

#include "platform/ini/ini_syntax.h"
#include "platform/text/text.h"

namespace platform::ini::detail {

inline bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

inline std::string toUtf8(std::string_view ansi) { return isAscii(ansi) ? std::string(ansi) : fromAnsi(ansi); }
inline std::string toUtf8(std::u16string_view units) { return fromUtf16(units); }

template <class Ch>
std::basic_string<Ch> fromUtf8(std::string_view utf8) {
  if constexpr (sizeof(Ch) == 1)
    return isAscii(utf8) ? std::string(utf8) : toAnsi(utf8);
  else
    return toUtf16(utf8);
}

// A name as the caller gave it, in the file's units, without surrounding blanks.
template <class Ch>
std::basic_string<Ch> fileName(std::string_view utf8) {
  return fromUtf8<Ch>(trim(utf8));
}

// The first `chars` characters of `units` as UTF-8. Only the front of a long value is
// converted: a character takes at most two units in either encoding.
template <class Ch>
std::string decodePrefix(std::basic_string_view<Ch> units, std::size_t chars) {
  std::basic_string_view<Ch> front = units.substr(0, chars * 2);
  std::string utf8 = toUtf8(front);
  if (front.size() == units.size() && utf8.size() <= chars) return utf8;
  return utf8Prefix(utf8, chars);
}

}  // namespace platform::ini::detail
