// Reading: GetPrivateProfileString, GetPrivateProfileInt, GetPrivateProfileSection and
// GetPrivateProfileSectionNames.
#include <climits>
#include <optional>

#include "platform/ini/ini.h"
#include "platform/ini/ini_lines.h"
#include "platform/ini/ini_syntax.h"
#include "platform/ini/ini_text.h"
#include "platform/text/text.h"

namespace platform::ini {
namespace {
using namespace detail;

// Calls fn(line, info) for the lines of the first section named `section` (a later section
// of the same name is never looked at), until fn returns false. Returns whether it was found.
template <class Ch, class Fn>
bool walkSection(LineSource<Ch>& lines, std::basic_string_view<Ch> section, Fn&& fn) {
  std::basic_string_view<Ch> line;
  bool inside = false;
  while (lines.next(line)) {
    LineInfo info = classify(line);
    if (info.kind == LineKind::Section) {
      if (inside) return true;
      inside = namesEqual(line.substr(info.nameBegin, info.nameEnd - info.nameBegin), section);
      continue;
    }
    if (inside && !fn(line, info)) return true;
  }
  return inside;
}

// Runs fn(LineSource<Ch>&) with the file's encoding; `fallback` when it cannot be read.
template <class R, class Fn>
R withLines(const std::string& path, R fallback, Fn&& fn) {
  FileReader reader;
  if (!reader.open(path)) return fallback;
  if (reader.encoding() == Encoding::Utf16le) {
    LineSource<char16_t> lines(reader);
    return fn(lines);
  }
  LineSource<char> lines(reader);
  return fn(lines);
}

// The value as GetPrivateProfileString sees it, or nothing when the file, section or key
// is missing. The first of two equal keys wins, so the walk ends at the first match.
std::optional<std::string> lookup(const std::string& path, std::string_view section, std::string_view key) {
  if (trim(key).empty()) return std::nullopt;
  return withLines(path, std::optional<std::string>(), [&](auto& lines) {
    using Ch = typename std::remove_reference_t<decltype(lines)>::Unit;
    auto wantedSection = fileName<Ch>(section);
    auto wantedKey = fileName<Ch>(key);
    std::optional<std::string> value;
    walkSection<Ch>(lines, wantedSection, [&](std::basic_string_view<Ch> line, const LineInfo& info) {
      if (info.kind != LineKind::Key) return true;
      if (!namesEqual(line.substr(info.nameBegin, info.nameEnd - info.nameBegin),
                      std::basic_string_view<Ch>(wantedKey)))
        return true;
      value = decodePrefix(unquote(line.substr(info.valueBegin, info.valueEnd - info.valueBegin)), kMaxValueChars);
      return false;
    });
    return value;
  });
}

// Whole decimal numbers the way Windows reads them (RtlUnicodeStringToInteger, base 10):
// leading white space and one sign, then digits up to the first other character. Windows lets
// an overflow wrap; here it saturates at the int range, which is never a surprising sign flip.
int parseInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v >= limit) {
      v = limit;
      break;
    }
  }
  return static_cast<int>(negative ? -v : v);
}

}  // namespace

std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view defaultValue) {
  if (auto value = lookup(path, section, key)) return *std::move(value);
  // Windows drops trailing spaces of the default and fills the same 260-character buffer.
  while (!defaultValue.empty() && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  return utf8Prefix(defaultValue, kMaxValueChars);
}

int readInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue) {
  // An empty value counts as missing, as with GetPrivateProfileInt.
  auto value = lookup(path, section, key);
  if (!value || value->empty()) return defaultValue;
  return parseInt(*value);
}

std::vector<std::string> readSectionLines(const std::string& path, std::string_view section) {
  return withLines(path, std::vector<std::string>(), [&](auto& lines) {
    using Ch = typename std::remove_reference_t<decltype(lines)>::Unit;
    auto wanted = fileName<Ch>(section);
    std::vector<std::string> out;
    // Each line takes its characters and a terminator in the buffer, which ends with one
    // more terminator. A line that does not fit whole is left out with all after it: a cut
    // "name=val" would pass for a different value.
    std::size_t used = 1;
    walkSection<Ch>(lines, wanted, [&](std::basic_string_view<Ch> line, const LineInfo& info) {
      std::string text;
      if (info.kind == LineKind::Key) {
        text = toUtf8(line.substr(info.nameBegin, info.nameEnd - info.nameBegin));
        text += '=';
        text += toUtf8(line.substr(info.valueBegin, info.valueEnd - info.valueBegin));
      } else if (info.kind == LineKind::Other) {
        text = toUtf8(line.substr(info.nameBegin, info.nameEnd - info.nameBegin));
      } else {
        return true;
      }
      std::size_t chars = utf8Length(text) + 1;
      if (used + chars > kSectionBufferChars) return false;
      used += chars;
      out.push_back(std::move(text));
      return true;
    });
    return out;
  });
}

std::vector<std::string> readSectionNames(const std::string& path) {
  return withLines(path, std::vector<std::string>(), [&](auto& lines) {
    using Ch = typename std::remove_reference_t<decltype(lines)>::Unit;
    std::vector<std::string> names;
    std::basic_string_view<Ch> line;
    while (lines.next(line)) {
      LineInfo info = classify(line);
      if (info.kind != LineKind::Section) continue;
      std::string name = toUtf8(line.substr(info.nameBegin, info.nameEnd - info.nameBegin));
      bool seen = false;
      for (const std::string& earlier : names) seen = seen || equalsIgnoreCase(earlier, name);
      if (!seen) names.push_back(std::move(name));
    }
    return names;
  });
}

std::vector<std::pair<std::string, std::string>> readSection(const std::string& path, std::string_view section) {
  std::vector<std::pair<std::string, std::string>> out;
  for (std::string& line : readSectionLines(path, section)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      out.emplace_back(std::move(line), std::string());
    else
      out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return out;
}

}  // namespace platform::ini
