/*
 * Builds test executables byte by byte: a little-endian ELF32 file with one note, listed both in a
 * PT_NOTE program header and in a section, and a PE image with one .rsrc section whose resource
 * tree leads to a VS_VERSIONINFO block. put16 and put32 write little-endian values at a given
 * position, and add16 and add32 append them, so every multi-byte field in both formats comes out
 * little-endian. The ELF note description and the PE version block share the 52-byte fixed
 * information that fixedInfo makes. The offsets kept in the returned structs let tests cut or
 * damage the files at known places.
 */
#include "version_fixtures.h"

#include "platform/text/text.h"

namespace versionfixtures {
namespace {

// Only the low 16 bits of v are written; higher bits are dropped.
void put16(std::string& b, std::size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// The low half goes first, so 0x12345678 becomes the bytes 78 56 34 12.
void put32(std::string& b, std::size_t at, uint32_t v) {
  put16(b, at, v & 0xFFFF);
  put16(b, at + 2, v >> 16);
}
void add16(std::string& b, uint32_t v) {
  b.append(2, '\0');
  put16(b, b.size() - 2, v);
}
void add32(std::string& b, uint32_t v) {
  b.append(4, '\0');
  put32(b, b.size() - 4, v);
}
// Does nothing when the size is already a multiple of the alignment.
void padTo(std::string& b, std::size_t alignment) {
  while (b.size() % alignment) b.push_back('\0');
}

std::string fixedInfo(uint32_t signature, uint32_t ms, uint32_t ls, uint32_t type) {
  std::string f;
  // Makes thirteen words, 52 bytes. The MS and LS pair is written twice, so the product version
  // always equals the file version, and the type goes into the tenth word.
  for (uint32_t w : {signature, 0x00010000u, ms, ls, ms, ls, 0x3Fu, 0u, 0x40004u, type, 0u, 0u, 0u}) add32(f, w);
  return f;
}

}  // namespace

std::string kwoNoteDescription(uint32_t ms, uint32_t ls, const std::vector<std::pair<std::string, std::string>>& strings,
                               uint32_t signature) {
  std::string area;
  // Each pair is written as key, NUL, value, NUL. A final NUL ends the area, so an empty list
  // still gives a one-byte area.
  for (const auto& [key, value] : strings) {
    area += key;
    area.push_back('\0');
    area += value;
    area.push_back('\0');
  }
  area.push_back('\0');
  std::string d = fixedInfo(signature, ms, ls, 1);
  // The area size goes at offset 52 of the description, right after the fixed words.
  add32(d, static_cast<uint32_t>(area.size()));
  return d + area;
}

Elf32 buildElf32(const std::string& description, const std::string& sectionName, const std::string& owner) {
  Elf32 elf;
  std::string& b = elf.bytes;
  b.assign(52, '\0');
  // The ident bytes give the magic, the 32-bit class, little-endian data and version 1.
  b.replace(0, 7, std::string("\x7f" "ELF\x01\x01\x01", 7));
  put16(b, 16, 2);   // ET_EXEC
  put16(b, 18, 3);   // EM_386
  put32(b, 20, 1);
  put32(b, 28, 52);  // e_phoff
  put16(b, 40, 52);
  put16(b, 42, 32);  // e_phentsize
  put16(b, 44, 1);   // e_phnum
  put16(b, 46, 40);  // e_shentsize
  put16(b, 48, 3);   // e_shnum
  put16(b, 50, 2);   // e_shstrndx

  std::string note;
  add32(note, static_cast<uint32_t>(owner.size()));
  add32(note, static_cast<uint32_t>(description.size()));
  add32(note, 1);
  note += owner;
  // The owner and the description are each padded to 4 bytes, while the header's size words keep
  // their unpadded lengths.
  padTo(note, 4);
  note += description;
  padTo(note, 4);

  // The program header sits right after the 52-byte file header (e_phoff is 52). Its offset and
  // size words are filled in only once the note's place is known.
  std::size_t phdr = b.size();
  b.append(32, '\0');
  elf.noteOffset = b.size();
  b += note;
  put32(b, phdr, 4);  // PT_NOTE
  put32(b, phdr + 4, static_cast<uint32_t>(elf.noteOffset));
  put32(b, phdr + 16, static_cast<uint32_t>(note.size()));
  put32(b, phdr + 28, 4);

  // The section names hold an empty name at 0, sectionName at 1, and .shstrtab at 2 +
  // sectionName.size(), which the name-table header below points at.
  std::size_t strtab = b.size();
  std::string names = std::string(1, '\0') + sectionName + std::string(1, '\0') + ".shstrtab" + std::string(1, '\0');
  b += names;
  padTo(b, 4);
  elf.sectionTableOffset = b.size();
  // e_shoff can only be patched now, after the note and the names have fixed where the table
  // begins. The table is the file's last part, so cutting at sectionTableOffset drops it whole.
  put32(b, 32, static_cast<uint32_t>(elf.sectionTableOffset));
  b.append(3 * 40, '\0');
  // Section 0 stays all zero as the null section; s1 is the note and s2 is the name table that
  // e_shstrndx 2 names.
  std::size_t s1 = elf.sectionTableOffset + 40, s2 = s1 + 40;
  put32(b, s1, 1);  // name offset
  put32(b, s1 + 4, 7);  // SHT_NOTE
  put32(b, s1 + 8, 2);  // SHF_ALLOC
  put32(b, s1 + 16, static_cast<uint32_t>(elf.noteOffset));
  put32(b, s1 + 20, static_cast<uint32_t>(note.size()));
  put32(b, s1 + 32, 4);
  put32(b, s2, static_cast<uint32_t>(2 + sectionName.size()));
  put32(b, s2 + 4, 3);  // SHT_STRTAB
  put32(b, s2 + 16, static_cast<uint32_t>(strtab));
  put32(b, s2 + 20, static_cast<uint32_t>(names.size()));
  put32(b, s2 + 32, 1);
  return elf;
}

namespace {

// One VS_VERSIONINFO-style node: wLength, wValueLength, wType, key, value, children.
std::string versionNode(const std::u16string& key, uint16_t type, const std::string& value, uint16_t valueLength,
                        const std::vector<std::string>& children) {
  std::string n(6, '\0');
  for (char16_t c : key) add16(n, c);
  add16(n, 0);
  padTo(n, 4);
  n += value;
  for (const std::string& child : children) {
    padTo(n, 4);
    n += child;
  }
  // wLength is set last, once the key, value and all children are in. It counts the padding
  // between children but not any padding a parent adds after this node.
  put16(n, 0, static_cast<uint32_t>(n.size()));
  put16(n, 2, valueLength);
  put16(n, 4, type);
  return n;
}

std::string textNode(const std::u16string& key, const std::string& utf8) {
  std::u16string text = platform::toUtf16(utf8);
  std::string value;
  for (char16_t c : text) add16(value, c);
  add16(value, 0);
  // For text nodes, wValueLength counts UTF-16 units including the terminator, not bytes.
  return versionNode(key, 1, value, static_cast<uint16_t>(text.size() + 1), {});
}

}  // namespace

Pe buildPe(const PeOptions& o) {
  const uint32_t ms = (uint32_t{o.version[0]} << 16) | o.version[1];
  const uint32_t ls = (uint32_t{o.version[2]} << 16) | o.version[3];
  std::string table = versionNode(u"080404b0", 1, "", 0,
                                  {textNode(u"CompanyName", "Firmco"), textNode(u"FileDescription", "测试 PE"),
                                   textNode(u"OriginalFilename", "KwoUpgrade.OCX")});
  std::string stringInfo = versionNode(u"StringFileInfo", 1, "", 0, {table});
  std::string translation;
  add16(translation, 0x0804);
  add16(translation, 0x04b0);
  std::string varInfo = versionNode(u"VarFileInfo", 1, "", 0, {versionNode(u"Translation", 0, translation, 4, {})});
  // The root's value is the 52-byte fixed information with file type 2.
  std::string info = versionNode(u"VS_VERSION_INFO", 0, fixedInfo(o.signature, ms, ls, 2), 52, {stringInfo, varInfo});

  constexpr uint32_t kRva = 0x1000, kRaw = 0x400;
  // Resource tree: type directory, name directory, language directory, data entry, data.
  std::string rsrc;
  // Each directory is a 16-byte header (12 zero bytes, then 0 named and 1 id entry) plus one
  // 8-byte entry, 24 bytes in all. That spacing gives the targets 0x18, 0x30 and 0x48; the high
  // bit marks a subdirectory, and a target without it is a data entry.
  auto directory = [&rsrc](uint32_t id, uint32_t target) {
    rsrc.append(12, '\0');
    add16(rsrc, 0);  // named entries
    add16(rsrc, 1);  // id entries
    add32(rsrc, id);
    add32(rsrc, target);
  };
  directory(o.versionTypeId, 0x80000000u | 0x18);
  directory(1, 0x80000000u | 0x30);
  directory(0x804, 0x48);
  // The data entry holds an RVA. The block sits at section offset 0x58, which is 0x48 plus the
  // 16-byte entry, so it is given as kRva + 0x58.
  add32(rsrc, kRva + 0x58);
  add32(rsrc, static_cast<uint32_t>(info.size()));
  add32(rsrc, 0);
  add32(rsrc, 0);
  rsrc += info;

  Pe pe;
  std::string& b = pe.bytes;
  b.assign(0x40, '\0');
  b[0] = 'M';
  b[1] = 'Z';
  // e_lfanew points at 0x80, where the PE signature is appended next.
  put32(b, 0x3C, 0x80);
  b.resize(0x80, '\0');
  b += std::string("PE\0\0", 4);
  const uint32_t optionalSize = o.pe32plus ? 240 : 224;
  add16(b, o.pe32plus ? 0x8664 : 0x14c);
  add16(b, 1);  // sections
  add32(b, 0);
  add32(b, 0);
  add32(b, 0);
  add16(b, optionalSize);
  add16(b, 0x2102);
  std::size_t optional = b.size();
  b.append(optionalSize, '\0');
  put16(b, optional, o.pe32plus ? 0x20B : 0x10B);
  // The data-directory count sits 92 bytes into a PE32 optional header and 108 bytes into a PE32+
  // one. The 8-byte entries follow it, and entry 2 is the resource directory.
  const std::size_t countAt = optional + (o.pe32plus ? 108 : 92);
  put32(b, countAt, 16);
  if (o.withResources) {
    put32(b, countAt + 4 + 2 * 8, kRva);
    put32(b, countAt + 4 + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
  }
  std::size_t section = b.size();
  b.append(40, '\0');
  b.replace(section, 5, ".rsrc");
  put32(b, section + 8, static_cast<uint32_t>(rsrc.size()));
  put32(b, section + 12, kRva);
  // The raw size is rounded up to a multiple of 0x200.
  put32(b, section + 16, static_cast<uint32_t>((rsrc.size() + 0x1FF) & ~0x1FFu));
  put32(b, section + 20, kRaw);
  // Section data starts at file offset kRaw, so RVA kRva + x maps to file offset kRaw + x.
  b.resize(kRaw, '\0');
  b += rsrc;
  padTo(b, 0x200);
  pe.versionInfoOffset = kRaw + 0x58;
  return pe;
}

}  // namespace versionfixtures
