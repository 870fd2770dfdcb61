/*
 * Checks names and values against what the control's profile reader would alter, and writes a
 * draft descriptor as code-page text. ReadsBackAsComposed then writes those bytes to a temporary
 * file, reads every section back through platform/ini and compares it with the draft.
 * PreviousDescriptor and ReadPreviousDescriptor load an existing descriptor through the same
 * reader, matching section names and keys regardless of ASCII case.
 */
#include "release_descriptor.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/fs/atomic_file.h"
#include "platform/ini/ini.h"
#include "platform/process/module_path.h"
#include "platform/text/text.h"

namespace kwoadm {

namespace ini = platform::ini;

namespace {

constexpr std::size_t kMaxValueChars = 259;         // what the reader takes of a value
constexpr std::size_t kSectionBufferChars = 65536;  // what the reader takes of a section

// Control bytes are tested first, byte by byte, then UTF-8 decoding, then a round trip through the
// ANSI conversion; a character that conversion cannot hold comes back different, so the comparison
// fails.
std::string characterProblem(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return "a control character";
  char32_t codePoint = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = platform::decodeUtf8Character(text.substr(i), codePoint);
    if (n == 0) return "bytes that are not UTF-8";
    i += n;
  }
  if (platform::fromAnsi(platform::toAnsi(text)) != text) return "a character code page 936 cannot hold";
  return "";
}

// Only space and tab count as blanks, and an empty text has no blank ends.
bool blankAtEnds(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

void appendLine(std::string& text, std::string_view key, std::string_view value) {
  text.append(key).append("=").append(value).append("\r\n");
}

}  // namespace

std::string NameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (std::string problem = characterProblem(name); !problem.empty()) return "it holds " + problem;
  if (blankAtEnds(name)) return "it starts or ends with a blank";
  // Taking front() is sound here because the empty name was refused first.
  if (name.front() == ';' || name.front() == '[') return "it starts with ';' or '['";
  if (name.find_first_of("=\\") != std::string_view::npos) return "it holds '=' or a backslash";
  return "";
}

std::string ValueProblem(std::string_view value) {
  if (std::string problem = characterProblem(value); !problem.empty()) return "it holds " + problem;
  if (blankAtEnds(value)) return "it starts or ends with a blank";
  if (!value.empty() && (value.front() == '"' || value.back() == '"')) return "it starts or ends with a quote";
  // Counted in characters, not bytes: 259 two-byte characters pass, 260 do not.
  if (platform::utf8Length(value) > kMaxValueChars) return "it is longer than 259 characters";
  return "";
}

std::string ComposeDescriptor(const DescriptorDraft& draft) {
  std::string text = "[Global]\r\n";
  for (const auto& [key, value] : draft.global) appendLine(text, key, value);
  text += "\r\n[Add]\r\n";
  for (const auto& [key, value] : draft.add) appendLine(text, key, value);
  for (const IniSection& section : draft.sections) {
    text += "\r\n[" + section.name + "]\r\n";
    for (const auto& [key, value] : section.lines) appendLine(text, key, value);
  }
  // The text is built as UTF-8 and converted to the code page once, as a whole.
  return platform::toAnsi(text);
}

bool ReadsBackAsComposed(const std::string& bytes, const DescriptorDraft& draft, std::string& error) {
  std::string folder = platform::tempFolder() + "kwoadm-publish-XXXXXX";
  // mkdtemp replaces the XXXXXX in the buffer of folder in place, so folder names the new folder
  // afterwards.
  if (!::mkdtemp(folder.data())) {
    error = "cannot make a temporary folder to read the descriptor back";
    return false;
  }
  const std::string path = folder + "/descriptor.ini";
  bool ok = platform::fs::replaceFileContents(path, bytes, &error);
  auto check = [&](const std::string& name, const IniLines& lines) {
    // Once a write or a section fails, later checks are skipped, so error names the first
    // difference.
    if (!ok) return;
    if (ini::readSection(path, name) != lines) {
      error = "the section [" + name + "] would not read back as written";
      ok = false;
    }
  };
  check("Global", draft.global);
  check("Add", draft.add);
  for (const IniSection& section : draft.sections) check(section.name, section.lines);
  // The size check runs only after every section has read back, and the file and folder are
  // removed on every outcome after mkdtemp.
  if (ok) {
    std::size_t used = 1;
    // Counts the reader's buffer as each line's key, '=', value and terminator, plus one for the
    // end; one line a.dat=1 uses 1 + 5 + 1 + 1 + 1 = 9.
    for (const auto& [key, value] : draft.add) used += platform::utf8Length(key) + 1 + platform::utf8Length(value) + 1;
    if (used > kSectionBufferChars) {
      error = "the [Add] section is longer than the 65536 characters the control reads of it";
      ok = false;
    }
  }
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
  return ok;
}

const IniLines& PreviousDescriptor::section(std::string_view name) const {
  // A static empty list, so the returned reference stays valid when no section matches.
  static const IniLines none;
  // When names differ only in case, the first in file order wins.
  for (const IniSection& s : sections)
    if (platform::equalsIgnoreCase(s.name, name)) return s.lines;
  return none;
}

std::string PreviousDescriptor::value(const IniLines& lines, std::string_view key, std::string_view fallback) {
  for (const auto& [k, v] : lines)
    if (platform::equalsIgnoreCase(k, key)) return v;
  return std::string(fallback);
}

bool ReadPreviousDescriptor(const std::string& path, PreviousDescriptor& previous, std::string& error) {
  std::string bytes;
  // The bytes are read only to prove the file is readable; every section is then read by path
  // through the profile reader.
  if (platform::fs::readFileContents(path, bytes, &error) != platform::fs::FileRead::Ok) {
    error = "cannot read the previous descriptor " + path + (error.empty() ? ": no such file" : ": " + error);
    return false;
  }
  previous.path = path;
  std::size_t slash = path.rfind('/');
  // "a/b/desc.ini" gives "a/b/", and a bare "desc.ini" gives "./".
  previous.folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  previous.global = ini::readSection(path, "Global");
  previous.add = ini::readSection(path, "Add");
  previous.sections.clear();
  for (const std::string& name : ini::readSectionNames(path)) {
    if (platform::equalsIgnoreCase(name, "Global") || platform::equalsIgnoreCase(name, "Add")) continue;
    previous.sections.push_back({name, ini::readSection(path, name)});
  }
  // A missing TotalVersion and an empty one are refused alike, since value falls back to "".
  if (PreviousDescriptor::value(previous.global, "TotalVersion").empty()) {
    error = path + " is not a descriptor: it has no [Global] TotalVersion";
    return false;
  }
  return true;
}

}  // namespace kwoadm
