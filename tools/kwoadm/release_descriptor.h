// The remote descriptor kwoadm publish writes, and the previous one it builds on. A descriptor
// is an INI file in code page 936 that the control reads with the Windows private-profile
// rules (platform/ini), so every name and value written must read back exactly as meant: the
// rules below refuse what would not.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kwoadm {

using IniLines = std::vector<std::pair<std::string, std::string>>;  // key, value in file order

struct IniSection {
  std::string name;
  IniLines lines;
};

struct DescriptorDraft {
  IniLines global;                   // [Global]
  IniLines add;                      // [Add]: module key, version
  std::vector<IniSection> sections;  // the modules' sections, then the sections carried over
};

// The descriptor's bytes: code page 936, CR LF line ends, a blank line between sections.
std::string ComposeDescriptor(const DescriptorDraft& draft);

// Why `name` cannot be written as a key or a section name ("" when it can): empty, blanks at
// either end, a control character, '=', a leading ';' or '[', a backslash (a path separator
// to the control), or a character code page 936 cannot hold.
std::string NameProblem(std::string_view name);
// Why `value` cannot be written as a value ("" when it can): a control character, a character
// code page 936 cannot hold, blanks or quotes at either end (the reader drops them), or more
// than the 259 characters the reader takes.
std::string ValueProblem(std::string_view value);

// Reads `bytes` back the way the control does and checks that every section holds the lines of
// `draft`; false, with `error` naming the first difference, otherwise. Also refuses an [Add]
// section longer than the control's 65536-character section buffer.
bool ReadsBackAsComposed(const std::string& bytes, const DescriptorDraft& draft, std::string& error);

// What a previous descriptor holds, as the control reads it.
struct PreviousDescriptor {
  std::string path;
  std::string folder;  // where its packages are looked for, ending in '/'
  IniLines global;
  IniLines add;
  std::vector<IniSection> sections;  // every other section, in file order

  // The lines of the section `name` (ASCII case ignored); empty when there is none.
  const IniLines& section(std::string_view name) const;
  // The value of `key` in `lines` (ASCII case ignored), `fallback` when missing.
  static std::string value(const IniLines& lines, std::string_view key, std::string_view fallback = {});
};

// False, with `error` saying why, when `path` is not a readable descriptor with a [Global]
// TotalVersion.
bool ReadPreviousDescriptor(const std::string& path, PreviousDescriptor& previous, std::string& error);

}  // namespace kwoadm
