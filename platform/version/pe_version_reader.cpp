// Reads the version resource of a PE file: MZ header -> PE header -> resource directory ->
// RT_VERSION -> VS_VERSIONINFO -> VS_FIXEDFILEINFO and the first string table. A file without
// a readable resource directory or without an RT_VERSION entry has no version block; once the
// entry is there, anything wrong below it makes the block unreadable.
#include <string_view>
#include <vector>

#include "platform/text/text.h"
#include "platform/version/version_readers.h"

namespace platform::version_detail {
namespace {

constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kMaxSections = 96;  // the loader's own limit

struct PeSection {
  uint32_t va = 0, virtualSize = 0, rawSize = 0, rawOffset = 0;
};

struct PeImage {
  std::vector<PeSection> sections;
  uint32_t resourceRva = 0;

  bool rvaToOffset(uint32_t rva, uint64_t& offset) const {
    for (const PeSection& s : sections) {
      uint32_t span = s.virtualSize > s.rawSize ? s.virtualSize : s.rawSize;
      if (rva >= s.va && rva - s.va < span) {
        if (rva - s.va >= s.rawSize) return false;  // zero-filled in memory, absent from the file
        offset = uint64_t{s.rawOffset} + (rva - s.va);
        return true;
      }
    }
    return false;
  }
};

bool loadImage(const FileBytes& file, PeImage& image) {
  char dos[64];
  if (!file.read(0, dos, sizeof dos)) return false;
  uint64_t pe = le32(dos + 0x3C);
  char head[24];
  if (!file.read(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return false;
  uint32_t sectionCount = le16(head + 6);
  uint32_t optionalSize = le16(head + 20);
  if (sectionCount > kMaxSections) return false;
  std::string optional(optionalSize, '\0');
  if (optionalSize < 2 || !file.read(pe + 24, optional.data(), optional.size())) return false;
  std::size_t countAt = 0;
  switch (le16(optional.data())) {
    case 0x10B: countAt = 92; break;   // PE32
    case 0x20B: countAt = 108; break;  // PE32+
    default: return false;
  }
  const std::size_t dirsAt = countAt + 4, resourceDirAt = dirsAt + 2 * 8;
  if (optional.size() < resourceDirAt + 8 || le32(optional.data() + countAt) <= 2) return false;
  image.resourceRva = le32(optional.data() + resourceDirAt);
  if (image.resourceRva == 0 || le32(optional.data() + resourceDirAt + 4) == 0) return false;
  std::string table(std::size_t{sectionCount} * 40, '\0');
  if (!file.read(pe + 24 + optionalSize, table.data(), table.size())) return false;
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const char* p = table.data() + i * 40;
    image.sections.push_back({le32(p + 12), le32(p + 8), le32(p + 16), le32(p + 20)});
  }
  return true;
}

struct DirEntry {
  uint32_t name = 0, target = 0;
};

// The entries of the resource directory at `at`; false when it cannot be read.
bool readDirectory(const FileBytes& file, uint64_t at, std::vector<DirEntry>& entries) {
  char head[16];
  if (!file.read(at, head, sizeof head)) return false;
  uint32_t count = uint32_t{le16(head + 12)} + le16(head + 14);
  std::string raw(std::size_t{count} * 8, '\0');
  if (!file.read(at + 16, raw.data(), raw.size())) return false;
  for (uint32_t i = 0; i < count; ++i) entries.push_back({le32(raw.data() + i * 8), le32(raw.data() + i * 8 + 4)});
  return true;
}

// One node of the VS_VERSIONINFO tree; offsets are into the resource's bytes.
struct Node {
  uint16_t type = 0;
  std::u16string key;
  std::size_t valueAt = 0, valueSize = 0, childrenAt = 0, end = 0;
};

std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

bool readNode(std::string_view blob, std::size_t at, Node& node) {
  if (at + 6 > blob.size()) return false;
  uint16_t length = le16(blob.data() + at);
  uint16_t valueLength = le16(blob.data() + at + 2);
  node.type = le16(blob.data() + at + 4);
  if (length < 6 || at + length > blob.size()) return false;
  node.end = at + length;
  node.key.clear();
  std::size_t p = at + 6;
  for (;; p += 2) {
    if (p + 2 > node.end) return false;
    char16_t c = le16(blob.data() + p);
    if (c == 0) break;
    node.key.push_back(c);
  }
  node.valueAt = align4(p + 2);
  // Text values count characters; some resource compilers count bytes, so a text value is
  // clipped to its node instead of failing it.
  std::size_t valueSize = node.type == 1 ? std::size_t{valueLength} * 2 : valueLength;
  std::size_t room = node.valueAt <= node.end ? node.end - node.valueAt : 0;
  if (valueSize > room) {
    if (node.type != 1) return false;
    valueSize = room;
  }
  node.valueSize = valueSize;
  node.childrenAt = align4(node.valueAt + valueSize);
  return true;
}

std::string utf16Text(std::string_view blob, std::size_t at, std::size_t size) {
  std::u16string text;
  for (std::size_t p = at; p + 2 <= at + size; p += 2) {
    char16_t c = le16(blob.data() + p);
    if (c == 0) break;
    text.push_back(c);
  }
  return fromUtf16(text);
}

// The strings of the first string table under StringFileInfo; what cannot be read is left out.
void readStrings(std::string_view blob, const Node& root, FileVersionInfo& info) {
  Node child;
  for (std::size_t at = root.childrenAt; at < root.end && readNode(blob, at, child); at = align4(child.end)) {
    if (child.key != u"StringFileInfo") continue;
    Node table;
    if (!readNode(blob, child.childrenAt, table) || table.end > child.end) return;
    Node entry;
    for (std::size_t s = table.childrenAt; s < table.end && readNode(blob, s, entry); s = align4(entry.end)) {
      if (entry.end > table.end) break;
      info.strings.emplace_back(fromUtf16(entry.key), utf16Text(blob, entry.valueAt, entry.valueSize));
    }
    return;
  }
}

FileVersionInfo parseVersionResource(std::string_view blob) {
  FileVersionInfo info;
  info.state = FileVersionInfo::State::kUnreadable;
  Node root;
  if (!readNode(blob, 0, root) || root.key != u"VS_VERSION_INFO" || root.valueSize < 52) return info;
  info.fixed = fixedInfoAt(blob.data() + root.valueAt);
  if (info.fixed.signature != FixedFileInfo::kSignature) return info;
  info.state = FileVersionInfo::State::kOk;
  readStrings(blob, root, info);
  return info;
}

}  // namespace

FileVersionInfo readPeVersionInfo(const FileBytes& file) {
  PeImage image;
  uint64_t resources = 0;
  if (!loadImage(file, image) || !image.rvaToOffset(image.resourceRva, resources)) return {};
  std::vector<DirEntry> types;
  if (!readDirectory(file, resources, types)) return {};
  const DirEntry* version = nullptr;
  for (const DirEntry& e : types) {
    if (e.name == kRtVersion) version = &e;
  }
  if (!version) return {};

  FileVersionInfo damaged;
  damaged.state = FileVersionInfo::State::kUnreadable;
  // Type -> first name -> first language -> data entry.
  uint32_t target = version->target;
  for (int level = 0; level < 2; ++level) {
    std::vector<DirEntry> entries;
    if (!(target & kSubdirectory) || !readDirectory(file, resources + (target & ~kSubdirectory), entries) ||
        entries.empty()) {
      return damaged;
    }
    target = entries.front().target;
  }
  char data[16];
  if ((target & kSubdirectory) || !file.read(resources + target, data, sizeof data)) return damaged;
  uint64_t blobAt = 0;
  uint32_t size = le32(data + 4);
  if (!image.rvaToOffset(le32(data), blobAt) || size > 0x10000) return damaged;
  std::string blob(size, '\0');
  if (!file.read(blobAt, blob.data(), blob.size())) return damaged;
  return parseVersionResource(blob);
}

}  // namespace platform::version_detail
