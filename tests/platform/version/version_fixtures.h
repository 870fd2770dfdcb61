// Hand-built executable files for the version reader: little PE images with a version resource
// and a 32-bit ELF file with our version note, made byte by byte from the formats' layouts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace versionfixtures {

// The description of our ELF note: 13 fixed words, the string area's size, the string area.
std::string kwoNoteDescription(uint32_t fileVersionMS, uint32_t fileVersionLS,
                               const std::vector<std::pair<std::string, std::string>>& strings,
                               uint32_t signature = 0xFEEF04BD);

struct Elf32 {
  std::string bytes;
  std::size_t noteOffset = 0;          // where the note (its header) starts
  std::size_t sectionTableOffset = 0;  // where the section headers start (the file's tail)
};

// A 32-bit little-endian ELF file holding one note in a section named `sectionName`, listed
// in a PT_NOTE program header as well.
Elf32 buildElf32(const std::string& description, const std::string& sectionName = ".note.kwo_version",
                 const std::string& owner = std::string("KWO\0", 4));

struct PeOptions {
  bool pe32plus = false;
  bool withResources = true;
  uint32_t versionTypeId = 16;  // RT_VERSION; another id leaves the file without one
  uint32_t signature = 0xFEEF04BD;
  uint16_t version[4] = {7, 6, 5, 4};
};

struct Pe {
  std::string bytes;
  std::size_t versionInfoOffset = 0;  // where VS_VERSIONINFO starts in the file
};

// A PE image with one ".rsrc" section holding RT_VERSION -> 1 -> 0x804 -> VS_VERSIONINFO with
// StringFileInfo "080404b0" (CompanyName "Firmco", FileDescription "测试 PE",
// OriginalFilename "KwoUpgrade.OCX") and VarFileInfo.
Pe buildPe(const PeOptions& options);

}  // namespace versionfixtures
