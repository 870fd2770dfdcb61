// The whole version block of an executable file: the fixed information and the string fields
// (OriginalFilename, FileDescription, ProductName, FileVersion, ...). FileVersionString in
// version.h is the short form most callers need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The VS_FIXEDFILEINFO layout, 13 little-endian 32-bit words.
struct FixedFileInfo {
  static constexpr uint32_t kSignature = 0xFEEF04BD;
  uint32_t signature = 0, strucVersion = 0;
  uint32_t fileVersionMS = 0, fileVersionLS = 0;
  uint32_t productVersionMS = 0, productVersionLS = 0;
  uint32_t fileFlagsMask = 0, fileFlags = 0, fileOS = 0, fileType = 0, fileSubtype = 0;
  uint32_t fileDateMS = 0, fileDateLS = 0;
};

struct FileVersionInfo {
  enum class State {
    kNone,        // not an executable we know, or one without a version block
    kUnreadable,  // the block is there but damaged: bad signature, cut short, inconsistent
    kOk,
  };
  State state = State::kNone;
  FixedFileInfo fixed;
  // String fields in block order, UTF-8.
  std::vector<std::pair<std::string, std::string>> strings;

  // The field's value; names match without regard to case. "" when missing.
  std::string field(std::string_view name) const;
};

// Reads the block of an ELF file (our ".note.kwo_version" note) or of a PE file (its RT_VERSION
// resource). Never throws; a missing or unreadable file gives State::kNone.
FileVersionInfo readFileVersionInfo(const std::string& path);

// Shorthand: one string field of the file's version block, "" when missing.
std::string FileVersionField(const std::string& path, std::string_view name);

}  // namespace platform
