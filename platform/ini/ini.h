// Private-profile INI files with the Windows semantics the control and the game box rely on.
// Names are UTF-8 inside the program; files hold code page 936 text (a UTF-16LE file with a
// byte-order mark is read as UTF-16 and written back as UTF-16; a UTF-8 byte-order mark is
// passed over, the text after it still read as code page 936). Every call re-reads the file,
// as the Windows functions do. A file that is missing, not a regular file, binary or cut short
// gives the defaults; nothing here throws.
//
// Lines: "[name]" (the name runs to the last ']'), "key=value", comments starting with ';'.
// Blanks around names and values are not part of them. Keys above the first section, and
// every section after the first of the same name, are never seen.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::ini {

// The value of KEY in SECTION, or `defaultValue` when the file, section or key is missing.
// Section and key names match without regard to (ASCII) case; the first of two equal keys
// wins; whitespace around the value and one surrounding pair of quotes are removed. At most 259
// characters of the value are returned (the callers' 260-character buffers). A present but
// empty value is returned as such. The default loses its trailing spaces, as on Windows.
std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view defaultValue = {});

// The value read as a decimal integer: optional whitespace and sign, then leading digits
// ("12abc" is 12, "abc" is 0). `defaultValue` when missing or empty. Numbers beyond the int
// range saturate at INT_MIN / INT_MAX.
int readInt(const std::string& path, std::string_view section, std::string_view key, int defaultValue = 0);

// Writes KEY=VALUE. Creates the file and the section when missing; replaces an existing
// value in place, leaving every other line byte for byte. A new key goes after the last
// non-blank line of its section, a new section at the end of the file; new lines end like the
// file's first line (CR LF in a new file). The file is replaced atomically (temporary file,
// fsync, rename), keeping its permissions. Returns false when the file cannot be written, and
// for text that could not be read back as written (a line break or NUL anywhere; a key that
// is empty, holds '=' or starts with ';' or '[').
bool writeString(const std::string& path, std::string_view section, std::string_view key, std::string_view value);

// Removes the line of KEY from SECTION (Windows: WritePrivateProfileString with a null
// value); of two equal keys only the first goes, and the second then reads. True when that
// line is gone afterwards, also when there was none.
bool deleteKey(const std::string& path, std::string_view section, std::string_view key);

// The section's lines in file order as "key=value" (name and value trimmed, quotes kept), a
// line without '=' as it stands; blank lines and comments left out. Like the 65536-character
// buffer of GetPrivateProfileSection (each line and the end take one terminator), lines are
// taken while they fit whole. Empty when the section is missing.
std::vector<std::string> readSectionLines(const std::string& path, std::string_view section);

// The names of the file's sections in file order, each once (a later section of an equal name,
// which is never read, is left out). Empty when the file cannot be read.
std::vector<std::string> readSectionNames(const std::string& path);

// The same lines split at the first '=' (name, value); a line without '=' gives (line, "").
std::vector<std::pair<std::string, std::string>> readSection(const std::string& path, std::string_view section);

}  // namespace platform::ini
