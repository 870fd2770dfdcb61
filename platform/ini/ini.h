// Private-profile INI files with the Windows semantics the control and the game box rely on.
// Names are UTF-8 inside the program; files hold code page 936 text (a UTF-16LE file with a
// byte-order mark is read as UTF-16). Every call re-reads the file, as the Windows functions do.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ini {

// The value of KEY in SECTION, or `defaultValue` when the file, section or key is missing.
// Section and key names match without regard to case; the first of two equal keys wins;
// whitespace around the value and one surrounding pair of quotes are removed. At most 259
// characters of the value are returned (the callers' 260-character buffers).
std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view defaultValue = {});

// The value read as a decimal integer: optional whitespace and sign, then leading digits
// ("12abc" is 12, "abc" is 0). `defaultValue` when missing.
int readInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue = 0);

// Writes KEY=VALUE. Creates the file and the section when missing; replaces an existing
// value in place, leaving every other line byte for byte. The file is replaced atomically.
// Returns false when the file cannot be written.
bool writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// Removes KEY from SECTION (Windows: WritePrivateProfileString with a null value).
bool deleteKey(const std::string& path, std::string_view section, std::string_view key);

// The section's "key=value" lines in file order (blank lines and comments left out), cut
// where the total would pass 65536 characters. Empty when the section is missing.
std::vector<std::string> readSectionLines(const std::string& path, std::string_view section);

// The same lines split at the first '=' (name, value), names and values trimmed.
std::vector<std::pair<std::string, std::string>> readSection(const std::string& path, std::string_view section);

}  // namespace platform::ini
