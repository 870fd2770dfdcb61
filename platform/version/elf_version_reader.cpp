// Finds our version note in an ELF file (32 or 64-bit, little-endian) by reading its headers;
// the file is never loaded. The section table names the note's section; when the table is
// missing or cut off (a truncated copy keeps its start), the PT_NOTE segments listed in the
// program headers at the start of the file lead to the same note.
#include <algorithm>

#include "platform/text/text.h"
#include "platform/version/version_readers.h"

namespace platform::version_detail {
namespace {

constexpr char kSectionName[] = ".note.kwo_version";
constexpr char kNoteOwner[4] = {'K', 'W', 'O', '\0'};
constexpr uint32_t kNoteType = 1;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kPtNote = 4;
// Bounds for what damaged headers may make us read.
constexpr uint64_t kMaxRegion = 1u << 20;
constexpr uint64_t kMaxTable = 16u << 20;

struct ElfLayout {
  bool is64 = false;
  uint64_t phoff = 0, shoff = 0;
  uint32_t phentsize = 0, phnum = 0, shentsize = 0, shnum = 0, shstrndx = 0;
};

struct Section {
  uint32_t name = 0, type = 0, link = 0;
  uint64_t offset = 0, size = 0, align = 0;
};

Section sectionAt(const char* p, bool is64) {
  Section s;
  s.name = le32(p);
  s.type = le32(p + 4);
  if (is64) {
    s.offset = le64(p + 24);
    s.size = le64(p + 32);
    s.link = le32(p + 40);
    s.align = le64(p + 48);
  } else {
    s.offset = le32(p + 16);
    s.size = le32(p + 20);
    s.link = le32(p + 24);
    s.align = le32(p + 32);
  }
  return s;
}

enum class NoteSearch { kNotFound, kCut, kFound };

// Walks the notes of [offset, offset + size) for ours. kCut: our note's header is there but
// its description runs past what the file holds.
NoteSearch findNote(const FileBytes& file, uint64_t offset, uint64_t size, uint64_t align, std::string& desc) {
  std::string bytes = file.readUpTo(offset, static_cast<std::size_t>(std::min(size, kMaxRegion)));
  const uint64_t pad = align == 8 ? 8 : 4;
  auto roundUp = [pad](uint64_t n) { return (n + pad - 1) / pad * pad; };
  uint64_t pos = 0;
  while (pos + 12 <= bytes.size()) {
    const char* p = bytes.data() + pos;
    uint64_t nameSize = le32(p), descSize = le32(p + 4);
    uint32_t type = le32(p + 8);
    uint64_t nameAt = pos + 12, descAt = nameAt + roundUp(nameSize);
    if (nameSize == sizeof kNoteOwner && type == kNoteType && nameAt + nameSize <= bytes.size() &&
        std::memcmp(bytes.data() + nameAt, kNoteOwner, sizeof kNoteOwner) == 0) {
      if (descAt + descSize > bytes.size()) return NoteSearch::kCut;
      desc = bytes.substr(static_cast<std::size_t>(descAt), static_cast<std::size_t>(descSize));
      return NoteSearch::kFound;
    }
    pos = descAt + roundUp(descSize);
  }
  return NoteSearch::kNotFound;
}

bool readLayout(const FileBytes& file, ElfLayout& l) {
  char h[64];
  if (!file.read(0, h, 52)) return false;
  if (h[5] != 1) return false;  // big-endian files are not ours
  if (h[4] == 2) {
    if (!file.read(0, h, 64)) return false;
    l.is64 = true;
    l.phoff = le64(h + 32);
    l.shoff = le64(h + 40);
    l.phentsize = le16(h + 54);
    l.phnum = le16(h + 56);
    l.shentsize = le16(h + 58);
    l.shnum = le16(h + 60);
    l.shstrndx = le16(h + 62);
    return true;
  }
  if (h[4] == 1) {
    l.phoff = le32(h + 28);
    l.shoff = le32(h + 32);
    l.phentsize = le16(h + 42);
    l.phnum = le16(h + 44);
    l.shentsize = le16(h + 46);
    l.shnum = le16(h + 48);
    l.shstrndx = le16(h + 50);
    return true;
  }
  return false;
}

// Reads a whole table of `count` entries; false when any of it lies past the end of the file.
bool readTable(const FileBytes& file, uint64_t offset, uint64_t count, uint64_t entrySize, std::string& out) {
  if (offset == 0 || count == 0 || entrySize == 0 || count > kMaxTable / entrySize) return false;
  out.resize(static_cast<std::size_t>(count * entrySize));
  return file.read(offset, out.data(), out.size());
}

enum class SectionLookup { kTableUnreadable, kAbsent, kFound };

SectionLookup findSection(const FileBytes& file, const ElfLayout& l, Section& found) {
  const uint32_t minEntry = l.is64 ? 64 : 40;
  if (l.shoff == 0 || l.shentsize < minEntry) return SectionLookup::kTableUnreadable;
  char first[64];
  if (!file.read(l.shoff, first, minEntry)) return SectionLookup::kTableUnreadable;
  // Files with very many sections keep the real count and string table index in section 0.
  Section zero = sectionAt(first, l.is64);
  uint64_t count = l.shnum != 0 ? l.shnum : zero.size;
  uint64_t strIndex = l.shstrndx != 0xFFFF ? l.shstrndx : zero.link;
  std::string table;
  if (!readTable(file, l.shoff, count, l.shentsize, table) || strIndex >= count) return SectionLookup::kTableUnreadable;
  Section strtab = sectionAt(table.data() + strIndex * l.shentsize, l.is64);
  if (strtab.size > kMaxRegion) return SectionLookup::kTableUnreadable;
  std::string names(static_cast<std::size_t>(strtab.size), '\0');
  if (!file.read(strtab.offset, names.data(), names.size())) return SectionLookup::kTableUnreadable;
  for (uint64_t i = 1; i < count; ++i) {
    Section s = sectionAt(table.data() + i * l.shentsize, l.is64);
    if (s.name >= names.size()) continue;
    const char* name = names.data() + s.name;
    std::size_t room = names.size() - s.name;
    if (strnlen(name, room) < room && std::strcmp(name, kSectionName) == 0) {
      found = s;
      return SectionLookup::kFound;
    }
  }
  return SectionLookup::kAbsent;
}

FileVersionInfo unreadable() {
  FileVersionInfo info;
  info.state = FileVersionInfo::State::kUnreadable;
  return info;
}

}  // namespace

FileVersionInfo readElfVersionInfo(const FileBytes& file) {
  ElfLayout l;
  if (!readLayout(file, l)) return {};
  std::string desc;
  Section section;
  switch (findSection(file, l, section)) {
    case SectionLookup::kAbsent:
      return {};
    case SectionLookup::kFound:
      // The section is ours by name: whatever is wrong inside it makes the block unreadable.
      if (section.type == kShtNobits) return unreadable();
      if (findNote(file, section.offset, section.size, section.align, desc) != NoteSearch::kFound) return unreadable();
      return parseKwoVersionBlock(desc);
    case SectionLookup::kTableUnreadable:
      break;
  }
  const uint32_t minEntry = l.is64 ? 56 : 32;
  std::string table;
  if (l.phentsize < minEntry || !readTable(file, l.phoff, l.phnum, l.phentsize, table)) return {};
  for (uint32_t i = 0; i < l.phnum; ++i) {
    const char* p = table.data() + uint64_t{i} * l.phentsize;
    if (le32(p) != kPtNote) continue;
    uint64_t offset = l.is64 ? le64(p + 8) : le32(p + 4);
    uint64_t size = l.is64 ? le64(p + 32) : le32(p + 16);
    uint64_t align = l.is64 ? le64(p + 48) : le32(p + 28);
    switch (findNote(file, offset, size, align, desc)) {
      case NoteSearch::kFound:
        return parseKwoVersionBlock(desc);
      case NoteSearch::kCut:
        return unreadable();
      case NoteSearch::kNotFound:
        break;
    }
  }
  return {};
}

namespace {

// The strings are UTF-8 when our build wrote them, but a module from a server may carry any
// bytes there: each byte that is not UTF-8 becomes U+FFFD, as the callers were promised UTF-8.
std::string asUtf8(std::string_view bytes) { return fromUtf16(toUtf16(bytes)); }

}  // namespace

FileVersionInfo parseKwoVersionBlock(std::string_view desc) {
  constexpr std::size_t kFixedSize = 13 * 4;
  FileVersionInfo info;
  info.state = FileVersionInfo::State::kUnreadable;
  if (desc.size() < kFixedSize) return info;
  info.fixed = fixedInfoAt(desc.data());
  if (info.fixed.signature != FixedFileInfo::kSignature) return info;
  if (desc.size() >= kFixedSize + 4) {
    uint32_t areaSize = le32(desc.data() + kFixedSize);
    if (areaSize > desc.size() - kFixedSize - 4) return info;
    std::string_view area = desc.substr(kFixedSize + 4, areaSize);
    // "Key\0Value\0" pairs up to an empty key; a pair cut by the area's end ends the list.
    std::size_t pos = 0;
    while (pos < area.size()) {
      std::size_t keyEnd = area.find('\0', pos);
      if (keyEnd == std::string_view::npos || keyEnd == pos) break;
      std::size_t valueEnd = area.find('\0', keyEnd + 1);
      if (valueEnd == std::string_view::npos) break;
      info.strings.emplace_back(asUtf8(area.substr(pos, keyEnd - pos)),
                                asUtf8(area.substr(keyEnd + 1, valueEnd - keyEnd - 1)));
      pos = valueEnd + 1;
    }
  }
  info.state = FileVersionInfo::State::kOk;
  return info;
}

}  // namespace platform::version_detail
