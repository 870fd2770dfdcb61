// Writing: WritePrivateProfileString with a value (set) and without one (delete a key).
//
// The file is changed by one splice into its text: the value of an existing key is replaced
// where it stands, a new key goes after the last non-blank line of its section, a new section
// at the end. Everything else stays byte for byte, line ends included.
#include <optional>

#include "platform/fs/atomic_file.h"
#include "platform/ini/ini.h"
#include "platform/ini/ini_file_io.h"
#include "platform/ini/ini_lines.h"
#include "platform/ini/ini_syntax.h"
#include "platform/ini/ini_text.h"

namespace platform::ini {
namespace {
using namespace detail;

template <class Ch>
struct Splice {
  std::size_t at = 0, length = 0;
  std::basic_string<Ch> text;
};

struct Line {
  std::size_t begin = 0, end = 0, next = 0;  // see forEachLine
};

// The file's own line end (that of its first line); CR LF for a file that has none yet.
template <class Ch>
std::basic_string<Ch> lineEndOf(std::basic_string_view<Ch> text, std::size_t start) {
  for (std::size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\n') return {Ch('\n')};
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') return {Ch('\r'), Ch('\n')};
      return {Ch('\r')};
    }
  }
  return {Ch('\r'), Ch('\n')};
}

// What to change in `text` (the file's units, its text starting at `start`) to set KEY to
// `value`, or to delete it when `value` is null. Nothing when the file already says so.
template <class Ch>
std::optional<Splice<Ch>> planSplice(std::basic_string_view<Ch> text, std::size_t start,
                                     std::basic_string_view<Ch> section, std::basic_string_view<Ch> key,
                                     const std::basic_string<Ch>* value) {
  bool sectionFound = false, keyFound = false;
  Line last, found;  // the section's last non-blank line (its header at first); the key's line
  LineInfo foundInfo;
  forEachLine(text, start, [&](std::size_t b, std::size_t e, std::size_t next) {
    std::basic_string_view<Ch> line = text.substr(b, e - b);
    LineInfo info = classify(line);
    auto name = line.substr(info.nameBegin, info.nameEnd - info.nameBegin);
    if (info.kind == LineKind::Section) {
      if (sectionFound) return false;  // only the first section of that name counts
      if (namesEqual(name, section)) {
        sectionFound = true;
        last = {b, e, next};
      }
      return true;
    }
    if (!sectionFound) return true;
    if (info.kind == LineKind::Key && namesEqual(name, key)) {
      keyFound = true;
      found = {b, e, next};
      foundInfo = info;
      return false;
    }
    if (info.kind != LineKind::Blank) last = {b, e, next};
    return true;
  });

  const std::basic_string<Ch> nl = lineEndOf(text, start);
  Splice<Ch> s;
  if (keyFound) {
    if (!value) return Splice<Ch>{found.begin, found.next - found.begin, {}};
    s.at = found.begin + foundInfo.valueBegin;
    s.length = foundInfo.valueEnd - foundInfo.valueBegin;
    if (text.substr(s.at, s.length) == *value) return std::nullopt;
    s.text = *value;
    return s;
  }
  if (!value) return std::nullopt;
  std::basic_string<Ch> keyLine(key);
  keyLine += Ch('=');
  keyLine += *value;
  keyLine += nl;
  if (sectionFound) {
    // A last line without a line end (the end of the file) gets one first.
    s.at = last.next;
    if (last.next == last.end) s.text = nl;
    s.text += keyLine;
    return s;
  }
  s.at = text.size();
  if (text.size() > start && text.back() != '\n' && text.back() != '\r') s.text = nl;
  s.text += Ch('[');
  s.text += section;
  s.text += Ch(']');
  s.text += nl;
  s.text += keyLine;
  return s;
}

std::u16string unitsOf(std::string_view le) {
  std::u16string units;
  units.reserve(le.size() / 2);
  for (std::size_t i = 0; i + 1 < le.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(le[i]) |
                                          static_cast<unsigned char>(le[i + 1]) << 8));
  return units;
}

std::string bytesOf(std::u16string_view units) {
  std::string le(kUtf16leBom);
  le.reserve(2 + units.size() * 2);
  for (char16_t u : units) {
    le.push_back(static_cast<char>(u & 0xFF));
    le.push_back(static_cast<char>(u >> 8));
  }
  return le;
}

template <class Ch>
std::optional<Splice<Ch>> plan(std::basic_string_view<Ch> text, std::size_t start, std::string_view section,
                               std::string_view key, std::optional<std::string_view> value) {
  auto fileSection = fromUtf8<Ch>(section);
  auto fileKey = fromUtf8<Ch>(key);
  std::optional<std::basic_string<Ch>> fileValue;
  if (value) fileValue = fromUtf8<Ch>(*value);
  return planSplice<Ch>(text, start, fileSection, fileKey, fileValue ? &*fileValue : nullptr);
}

// Text that could not be read back as written: a line break or NUL would split the line or
// smuggle in other lines; a key with '=' or starting like a comment or a section reads as
// something else. Windows writes such text anyway and corrupts its file; here the write fails.
bool writableName(std::string_view name, bool isKey) {
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  if (!isKey) return true;
  return !name.empty() && name.find('=') == std::string_view::npos && name.front() != ';' && name.front() != '[';
}

bool modify(const std::string& path, std::string_view section, std::string_view key,
            std::optional<std::string_view> value) {
  section = trim(section);
  key = trim(key);
  if (!writableName(section, false) || !writableName(key, true)) return false;
  if (value && value->find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;

  FolderWriteLock lock(path);
  std::string bytes;
  platform::fs::FileRead read = platform::fs::readFileContents(path, bytes);
  if (read == platform::fs::FileRead::Failed) return false;
  if (read == platform::fs::FileRead::Missing && !value) return true;  // nothing to delete

  if (std::string_view(bytes).starts_with(kUtf16leBom)) {
    std::u16string units = unitsOf(std::string_view(bytes).substr(kUtf16leBom.size()));
    auto splice = plan<char16_t>(units, 0, section, key, value);
    if (!splice) return true;
    units.replace(splice->at, splice->length, splice->text);
    return platform::fs::replaceFileContents(path, bytesOf(units));
  }
  std::size_t start = std::string_view(bytes).starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
  auto splice = plan<char>(bytes, start, section, key, value);
  if (!splice) return true;
  bytes.replace(splice->at, splice->length, splice->text);
  return platform::fs::replaceFileContents(path, bytes);
}

}  // namespace

bool writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value) {
  return modify(path, section, key, value);
}

bool deleteKey(const std::string& path, std::string_view section, std::string_view key) {
  return modify(path, section, key, std::nullopt);
}

}  // namespace platform::ini
