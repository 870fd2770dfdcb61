// Shared bits of the INI tests: code page 936 spellings written out as bytes (so the tests do
// not check the conversion with itself) and UTF-16LE file images.
#pragma once

#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace initest {

// "连接中断" (connection lost), "更新" (update), "版本" (version) in code page 936.
inline const std::string kLostGbk = "\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF";
inline const std::string kUpdateGbk = "\xB8\xFC\xD0\xC2";
inline const std::string kVersionGbk = "\xB0\xE6\xB1\xBE";

// Double-byte characters whose second byte is an ASCII letter or ']': "丄" 81 41 ('A'),
// "乤" 81 61 ('a'), "乚" 81 5D (']').
inline const std::string kTrailUpperGbk = "\x81\x41";
inline const std::string kTrailLowerGbk = "\x81\x61";
inline const std::string kTrailBracketGbk = "\x81\x5D";

// A file image: byte-order mark and the units, little-endian.
inline std::string utf16leFile(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t u : text) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// One INI file in its own temporary folder.
struct IniFile {
  testsupport::TempDir dir;
  std::string path = dir.file("test.ini");
  explicit IniFile(const std::string& bytes = {}, bool create = true) {
    if (create) testsupport::writeFile(path, bytes);
  }
  std::string bytes() const { return testsupport::readFile(path); }
};

}  // namespace initest
