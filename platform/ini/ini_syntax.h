// How one line of a private-profile file is read. Internal to platform/ini.
//
// The same rules serve code page 936 files (units are bytes, char) and UTF-16LE files (units
// are char16_t). In code page 936 a double-byte character's second byte may equal an ASCII
// letter or ']' (0x40-0xFE), so every scan that looks for those walks whole characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::ini::detail {

// Longest line looked at, in units. Longer lines cannot be real settings; they are passed
// over (and left untouched by writes) so that a huge file without line ends costs no copy.
inline constexpr std::size_t kMaxLineUnits = std::size_t{1} << 20;

// The buffers the Windows functions fill: 260 characters for a value, 65536 for a section.
inline constexpr std::size_t kMaxValueChars = 259;
inline constexpr std::size_t kSectionBufferChars = 65536;

template <class Ch>
constexpr bool isBlank(Ch c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == 0x1A;
}

// Length of the character at s[i]: 2 for a code page 936 lead byte followed by a valid trail
// byte, 1 otherwise. UTF-16 units are always taken one at a time (only ASCII matters here).
inline std::size_t charLength(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x81 || lead > 0xFE || i + 1 >= s.size()) return 1;
  auto trail = static_cast<unsigned char>(s[i + 1]);
  return (trail >= 0x40 && trail <= 0xFE && trail != 0x7F) ? 2 : 1;
}
inline std::size_t charLength(std::u16string_view, std::size_t) { return 1; }

template <class Ch>
constexpr Ch foldAscii(Ch c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Ch>(c - 'A' + 'a') : c;
}

// Section and key names compare without regard to ASCII letter case.
template <class Ch>
bool namesEqual(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size();) {
    std::size_t len = charLength(a, i);
    if (len == 2) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    } else if (foldAscii(a[i]) != foldAscii(b[i])) {
      return false;
    }
    i += len;
  }
  return true;
}

template <class Ch>
std::basic_string_view<Ch> trim(std::basic_string_view<Ch> s) {
  std::size_t b = 0, e = s.size();
  while (b < e && isBlank(s[b])) ++b;
  while (e > b && isBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

enum class LineKind { Blank, Comment, Section, Key, Other };

// Where the parts of one line are, as offsets into the line (its terminator excluded).
struct LineInfo {
  LineKind kind = LineKind::Blank;
  std::size_t nameBegin = 0, nameEnd = 0;    // section name, key name, or the whole Other line
  std::size_t valueBegin = 0, valueEnd = 0;  // Key only: after '=' and blanks, to the last non-blank
};

template <class Ch>
LineInfo classify(std::basic_string_view<Ch> line) {
  LineInfo info;
  if (line.size() > kMaxLineUnits) return info;  // passed over, see kMaxLineUnits
  // The Windows buffers are C strings: nothing after a NUL is seen.
  std::size_t n = line.find(Ch(0));
  if (n == std::basic_string_view<Ch>::npos) n = line.size();
  std::size_t b = 0, e = n;
  while (b < e && isBlank(line[b])) ++b;
  while (e > b && isBlank(line[e - 1])) --e;
  if (b == e) return info;
  if (line[b] == ';') {
    info.kind = LineKind::Comment;
    return info;
  }
  if (line[b] == '[') {
    // The name runs to the last ']' of the line; without one the line is read as a key line.
    std::size_t close = 0;
    for (std::size_t i = b + 1; i < e; i += charLength(line, i))
      if (line[i] == ']') close = i;
    if (close) {
      info.kind = LineKind::Section;
      info.nameBegin = b + 1;
      info.nameEnd = close;
      return info;
    }
  }
  // '=' (0x3D) is never the second byte of a double-byte character.
  std::size_t eq = line.substr(b, e - b).find(Ch('='));
  if (eq == std::basic_string_view<Ch>::npos) {
    info.kind = LineKind::Other;
    info.nameBegin = b;
    info.nameEnd = e;
    return info;
  }
  eq += b;
  info.kind = LineKind::Key;
  info.nameBegin = b;
  info.nameEnd = eq;
  while (info.nameEnd > b && isBlank(line[info.nameEnd - 1])) --info.nameEnd;
  info.valueBegin = eq + 1;
  while (info.valueBegin < e && isBlank(line[info.valueBegin])) ++info.valueBegin;
  info.valueEnd = e;
  return info;
}

// One pair of matching single or double quotes around a value is dropped on reading.
template <class Ch>
std::basic_string_view<Ch> unquote(std::basic_string_view<Ch> v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace platform::ini::detail
