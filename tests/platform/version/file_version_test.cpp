// File versions read from the version blocks of our own ELF files and of PE files.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "platform/version/version.h"
#include "platform/version/version_info.h"
#include "support/temp_dir.h"
#include "version_fixtures.h"

namespace {

using platform::FileVersionInfo;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Where our note starts in a built file: its owner name followed by the fixed signature.
std::size_t noteDescriptionOffset(const std::string& bytes) {
  const std::string marker("KWO\0\xBD\x04\xEF\xFE", 8);
  std::size_t at = bytes.find(marker);
  // The + 4 skips the four-byte owner name, so the result points at the description's first word,
  // where the signature sits.
  return at == std::string::npos ? at : at + 4;
}

TEST(FileVersion, ReadsTheBlockTheBuildEmbedsInAProgram) {
  EXPECT_EQ(platform::FileVersionString(VERSIONED_PROGRAM_PATH), "4.3.2.1");
  FileVersionInfo info = platform::readFileVersionInfo(VERSIONED_PROGRAM_PATH);
  ASSERT_EQ(info.state, FileVersionInfo::State::kOk);
  EXPECT_EQ(info.fixed.fileType, 1u);
  EXPECT_EQ(info.fixed.productVersionMS, (4u << 16) | 3u);
  EXPECT_EQ(info.field("OriginalFilename"), "Versioned.EXE");
  EXPECT_EQ(info.field("originalfilename"), "Versioned.EXE");
  EXPECT_EQ(info.field("FileDescription"), "版本 \"quoted\" \\ fixture");
  EXPECT_EQ(info.field("ProductName"), "版本 \"quoted\" \\ fixture");
  EXPECT_EQ(info.field("FileVersion"), "4.3.2.1");
  EXPECT_EQ(info.field("CompanyName"), "Firmco");
  EXPECT_EQ(info.field("InternalName"), "");
}

TEST(FileVersion, ReadsTheBlockOfASharedLibrary) {
  EXPECT_EQ(platform::FileVersionString(VERSIONED_LIBRARY_PATH), "65535.0.7.0");
  FileVersionInfo info = platform::readFileVersionInfo(VERSIONED_LIBRARY_PATH);
  EXPECT_EQ(info.fixed.fileType, 2u);
  EXPECT_EQ(platform::FileVersionField(VERSIONED_LIBRARY_PATH, "OriginalFilename"), "Versioned.OCX");
  EXPECT_EQ(info.field("CompanyName"), "");
}

TEST(FileVersion, FilesWithoutABlockGiveTheEmptyText) {
  TempDir dir;
  writeFile(dir.file("notes.txt"), "3.0.2.61 is not a version block\n");
  writeFile(dir.file("empty.exe"), "");
  writeFile(dir.file("dos.exe"), std::string("MZ") + std::string(200, '\0'));
  const std::string cases[] = {
      KWOADM_PATH,  // an ELF program built without a block
      dir.file("notes.txt"), dir.file("empty.exe"), dir.file("dos.exe"), dir.file("missing.dll"), dir.path(),
  };
  for (const std::string& path : cases) {
    EXPECT_EQ(platform::FileVersionString(path), "") << path;
    EXPECT_EQ(platform::readFileVersionInfo(path).state, FileVersionInfo::State::kNone) << path;
  }
}

TEST(FileVersion, DamagedCopiesOfABuiltProgram) {
  const std::string original = readFile(VERSIONED_PROGRAM_PATH);
  // The description's 13 fixed words take 52 bytes and the area size takes 4 more, so the cuts
  // below at desc + 20 and desc + 60 fall inside the fixed words and 4 bytes into the strings.
  const std::size_t desc = noteDescriptionOffset(original);
  ASSERT_NE(desc, std::string::npos);
  // A second copy of the marker after the first would let the damage cases change bytes at the
  // wrong place.
  ASSERT_EQ(noteDescriptionOffset(original.substr(desc)), std::string::npos) << "the marker must be unique";

  std::string badSignature = original;
  // Flipping bit 0x40 of the signature's first byte keeps the block where it is but makes the
  // signature wrong.
  badSignature[desc] ^= 0x40;
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"signature changed", badSignature, "0.0.0.0"},
      // The section table lives at the end: a cut copy is read through its PT_NOTE segments.
      {"cut inside the fixed information", original.substr(0, desc + 20), "0.0.0.0"},
      {"cut inside the strings", original.substr(0, desc + 60), "0.0.0.0"},
      {"cut after the block", original.substr(0, desc + 400), "4.3.2.1"},
      {"cut before the notes", original.substr(0, 40), ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("copy"), c.bytes);
    // Every case is written over the same file name, so only one copy exists at a time.
    EXPECT_EQ(platform::FileVersionString(dir.file("copy")), c.expected) << c.name;
  }
}

TEST(FileVersion, HandBuiltElf32) {
  using versionfixtures::buildElf32;
  using versionfixtures::kwoNoteDescription;
  // The two words are the MS and LS halves of the file version: (1 << 16) | 2 and (3 << 16) |
  // 40000 read as 1.2.3.40000.
  const std::string desc = kwoNoteDescription((1u << 16) | 2, (3u << 16) | 40000, {{"OriginalFilename", "a.so"}});
  const auto good = buildElf32(desc);

  std::string oversizedArea = desc;
  // Byte 52 is the low byte of the string-area size word that follows the 52 fixed bytes. The real
  // area is 23 bytes (16 + 1 + 4 + 1 + 1), so 0xF0 claims more than the note holds.
  oversizedArea[52] = static_cast<char>(0xF0);  // string area longer than the note
  std::string bigEndian = good.bytes;
  // Byte 5 of the ELF ident is the data encoding, and 2 marks big-endian; the expected empty text
  // shows that such a file is not read at all.
  bigEndian[5] = 2;
  // When the section table is present it decides where the note is: a note in a section with
  // another name is not read even though a PT_NOTE header points at it, while a copy cut before
  // its section table is still read through that header.
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"whole", good.bytes, "1.2.3.40000"},
      {"without its section table", good.bytes.substr(0, good.sectionTableOffset), "1.2.3.40000"},
      {"cut inside the note", good.bytes.substr(0, good.noteOffset + 40), "0.0.0.0"},
      {"bad signature", buildElf32(kwoNoteDescription(1, 2, {}, 0xFEEF04BC)).bytes, "0.0.0.0"},
      {"string area too long", buildElf32(oversizedArea).bytes, "0.0.0.0"},
      {"our section with a foreign note", buildElf32(desc, ".note.kwo_version", std::string("GNU\0", 4)).bytes,
       "0.0.0.0"},
      {"note in a section of another name", buildElf32(desc, ".note.other").bytes, ""},
      {"big-endian", bigEndian, ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("elf32"), c.bytes);
    EXPECT_EQ(platform::FileVersionString(dir.file("elf32")), c.expected) << c.name;
  }
  writeFile(dir.file("elf32"), good.bytes);
  // The single string pair written by kwoNoteDescription comes back when looked up by its key.
  EXPECT_EQ(platform::FileVersionField(dir.file("elf32"), "OriginalFilename"), "a.so");

  // A downloaded module may carry any bytes in its strings; the fields are UTF-8 all the same.
  writeFile(dir.file("elf32"), buildElf32(kwoNoteDescription(1, 2, {{"Company\xFF", "Fi\xC3rm\xFE"}})).bytes);
  FileVersionInfo info = platform::readFileVersionInfo(dir.file("elf32"));
  ASSERT_EQ(info.state, FileVersionInfo::State::kOk);
  ASSERT_EQ(info.strings.size(), 1u);
  // Each byte that cannot start or continue UTF-8 becomes U+FFFD: the lone 0xFF, the 0xC3 followed
  // by r, and the 0xFE.
  EXPECT_EQ(info.strings[0].first, "Company\uFFFD");
  EXPECT_EQ(info.strings[0].second, "Fi\uFFFDrm\uFFFD");
}

TEST(FileVersion, PeVersionResources) {
  using versionfixtures::buildPe;
  using versionfixtures::PeOptions;
  PeOptions plus;
  plus.pe32plus = true;
  // 65535 fills the top half of the MS word, which shows that this part comes out as 65535 and not
  // as a negative number.
  plus.version[0] = 65535;
  PeOptions noResources;
  noResources.withResources = false;
  PeOptions iconsOnly;
  // With any type id other than the default, the only resource sits under another type, so the
  // tree holds no version entry.
  iconsOnly.versionTypeId = 3;
  PeOptions badSignature;
  badSignature.signature = 0;
  const auto pe32 = buildPe({});
  std::string noPeHeader = pe32.bytes;
  // buildPe places the PE signature at 0x80, so changing byte 0x81 keeps the MZ start but leaves
  // no valid PE header.
  noPeHeader[0x81] = 'X';

  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"PE32", pe32.bytes, "7.6.5.4"},
      {"PE32+", buildPe(plus).bytes, "65535.6.5.4"},
      {"no resource directory", buildPe(noResources).bytes, ""},
      {"resources without RT_VERSION", buildPe(iconsOnly).bytes, ""},
      {"MZ without a PE header", noPeHeader, ""},
      {"bad signature", buildPe(badSignature).bytes, "0.0.0.0"},
      {"cut inside VS_VERSIONINFO", pe32.bytes.substr(0, pe32.versionInfoOffset + 60), "0.0.0.0"},
      {"cut before the data entry", pe32.bytes.substr(0, pe32.versionInfoOffset - 0x20), "0.0.0.0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    writeFile(dir.file("module.dll"), c.bytes);
    EXPECT_EQ(platform::FileVersionString(dir.file("module.dll")), c.expected) << c.name;
  }
}

TEST(FileVersion, PeStringFields) {
  TempDir dir;
  writeFile(dir.file("KwoUpgrade.OCX"), versionfixtures::buildPe({}).bytes);
  FileVersionInfo info = platform::readFileVersionInfo(dir.file("KwoUpgrade.OCX"));
  ASSERT_EQ(info.state, FileVersionInfo::State::kOk);
  EXPECT_EQ(info.field("OriginalFilename"), "KwoUpgrade.OCX");
  EXPECT_EQ(info.field("FileDescription"), "测试 PE");
  EXPECT_EQ(info.field("CompanyName"), "Firmco");
  EXPECT_EQ(info.field("Translation"), "");  // VarFileInfo is not a string table
  // buildPe writes file type 2 into its fixed information, while the built program read earlier
  // has type 1.
  EXPECT_EQ(info.fixed.fileType, 2u);
}

// Damaged headers must never make the reader crash, loop or read wild: flip bytes of each kind
// of file at random (fixed seed, bounded count) and check only that an answer comes back.
TEST(FileVersion, RandomlyDamagedFilesGiveAnAnswer) {
  const auto elf = versionfixtures::buildElf32(versionfixtures::kwoNoteDescription(1, 2, {{"A", "b"}}));
  const std::string program = readFile(VERSIONED_PROGRAM_PATH);
  const std::string originals[] = {versionfixtures::buildPe({}).bytes, versionfixtures::buildPe({.pe32plus = true}).bytes,
                                   elf.bytes, program.substr(0, 4096)};
  const std::regex version(R"(\d+\.\d+\.\d+\.\d+)");
  std::mt19937 random(20240305);
  TempDir dir;
  for (const std::string& original : originals) {
    for (int round = 0; round < 300; ++round) {
      std::string bytes = original;
      // Each round flips between 1 and 8 bytes.
      int flips = 1 + static_cast<int>(random() % 8);
      for (int i = 0; i < flips; ++i) {
        // Mostly the headers and tables at the start, where the offsets and counts live.
        std::size_t span = random() % 4 ? std::min<std::size_t>(bytes.size(), 0x500) : bytes.size();
        bytes[random() % span] = static_cast<char>(random());
      }
      // One round in four also truncates the copy to a random shorter length, which can be zero.
      if (random() % 4 == 0) bytes.resize(random() % bytes.size());
      writeFile(dir.file("damaged"), bytes);
      std::string text = platform::FileVersionString(dir.file("damaged"));
      // Only the shape of the answer is checked: either empty or four dot-separated numbers.
      EXPECT_TRUE(text.empty() || std::regex_match(text, version)) << text;
    }
  }
}

}  // namespace
