// The text forms of keys, signatures and hashes, and what counts as a valid one. Downloading
// the signature and the runs that use these checks are tested in tests/updatecontrol/engine.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/signing_key.h"
#include "support/temp_dir.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoupgrade::integrity::test {

namespace {

using State = DescriptorKey::State;

// ParseDescriptorKey yields None only for empty text. Valid needs exact base64 of 32 bytes forming
// a usable curve point, with padding and nothing after it. Any other text, a signature included,
// is Malformed.
TEST(DescriptorKeyText, OnlyTheBase64OfAKeyIsAKey) {
  testsupport::SigningKey publisher;
  const std::string key = publisher.publicKeyText();
  struct Case {
    const char* name;
    std::string text;
    State state;
  };
  const std::vector<Case> cases = {
      {"none configured", "", State::None},
      {"a public key", key, State::Valid},
      {"a blank after it", key + " ", State::Malformed},
      {"without its padding", key.substr(0, key.size() - 1), State::Malformed},
      {"31 bytes", ToBase64(std::string(31, 'k')), State::Malformed},
      {"33 bytes", ToBase64(std::string(33, 'k')), State::Malformed},
      {"a signature's length", publisher.signatureText("x"), State::Malformed},
      {"not base64", "not a key at all, not even base64!", State::Malformed},
      // 32 bytes that are no usable point of the curve: one of small order, one out of range.
      {"small order point", ToBase64(std::string(32, '\0')), State::Malformed},
      {"not a point", ToBase64(std::string(32, '\xff')), State::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DescriptorKey parsed = ParseDescriptorKey(c.text);
    EXPECT_EQ(parsed.state, c.state);
    // configured() is true for Malformed as well as Valid, so a broken key still counts as a
    // configured one.
    EXPECT_EQ(parsed.configured(), c.state != State::None);
  }
  // The parsed key holds the decoded bytes: encoding them again gives back the exact text.
  const PublicKey parsed = ParseDescriptorKey(key).key;
  EXPECT_EQ(ToBase64(std::string(parsed.begin(), parsed.end())), key);
}

// CheckSignature tells two failures apart. Wrong is a well-formed signature that does not verify
// this message under this key. Malformed is text that does not decode to one signature.
TEST(DescriptorSignature, ValidOnlyForTheExactBytesUnderTheKey) {
  testsupport::SigningKey publisher, stranger;
  const PublicKey key = ParseDescriptorKey(publisher.publicKeyText()).key;
  const std::string descriptor = "[Global]\r\nTotalVersion=1.0.0.1\r\n[Add]\r\na.dll=1.0.0.1\r\n";
  const std::string signature = publisher.signatureText(descriptor);
  std::string flipped = descriptor;
  // Byte 10 is the 'T' of TotalVersion. Flipping its low bit makes it 'U', a one-bit change to the
  // signed bytes.
  flipped[10] ^= 1;
  std::string badCharacter = signature;
  // '!' is outside the base64 alphabet, so decoding fails and the result is Malformed rather than
  // Wrong.
  badCharacter[5] = '!';
  struct Case {
    const char* name;
    std::string message;
    std::string signatureText;
    SignatureCheck check;
  };
  // One trailing LF or CR LF after the signature is tolerated. A second line end or a leading
  // blank is not. The decoded raw bytes also fail, since only base64 text is read.
  const std::vector<Case> cases = {
      {"as signed", descriptor, signature, SignatureCheck::Valid},
      {"with a line end", descriptor, signature + "\n", SignatureCheck::Valid},
      {"with a CR LF", descriptor, signature + "\r\n", SignatureCheck::Valid},
      {"one bit of the descriptor changed", flipped, signature, SignatureCheck::Wrong},
      {"a line added to the descriptor", descriptor + "b.dll=1.0\r\n", signature, SignatureCheck::Wrong},
      {"the descriptor cut short", descriptor.substr(0, descriptor.size() - 2), signature, SignatureCheck::Wrong},
      {"signed by another key", descriptor, stranger.signatureText(descriptor), SignatureCheck::Wrong},
      {"empty file", descriptor, "", SignatureCheck::Malformed},
      {"two line ends", descriptor, signature + "\n\n", SignatureCheck::Malformed},
      {"a blank before it", descriptor, " " + signature, SignatureCheck::Malformed},
      {"not base64", descriptor, badCharacter, SignatureCheck::Malformed},
      {"63 bytes", descriptor, ToBase64(std::string(63, 's')), SignatureCheck::Malformed},
      {"raw bytes instead of text", descriptor, *FromBase64(signature), SignatureCheck::Malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSignature(c.message, c.signatureText, key), c.check);
  }
}

TEST(PackageHash, Sha256OfBytesAndFiles) {
  // FIPS 180-2 test vectors.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  testsupport::TempDir dir;
  // Larger than one read of the file.
  std::string bytes;
  // Since 7 is odd, i*7 runs through all 256 byte values in every 256 steps, so the file holds
  // every byte value, zero included.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7);
  testsupport::writeFile(dir.file("package.cab"), bytes);
  EXPECT_EQ(FileSha256Hex(dir.file("package.cab")), Sha256Hex(bytes));
  // A missing file and a directory both give no hash rather than the hash of empty input.
  EXPECT_EQ(FileSha256Hex(dir.file("missing.cab")), std::nullopt);
  EXPECT_EQ(FileSha256Hex(dir.path()), std::nullopt);
}

// CheckPackage accepts only a hash of 64 lower-case hex digits equal to the file's. An empty
// expected hash passes only while no key is configured. A mismatch's cause names the expected hash
// first, then the actual one.
TEST(PackageHash, APackageMustMatchItsSha256Line) {
  testsupport::TempDir dir;
  const std::string package = dir.file("b.dll.cab");
  testsupport::writeFile(package, "MSCF package bytes");
  const std::string hash = Sha256Hex("MSCF package bytes");
  // Same digits in upper case are refused as a format error: the comparison does not ignore case.
  std::string upper = hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string path;
    std::string expected;
    bool keyConfigured;
    bool accepted;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"matching", package, hash, false, true, ""},
      {"matching, under a key", package, hash, true, true, ""},
      {"no Sha256 line, no key", package, "", false, true, ""},
      {"no Sha256 line under a key", package, "", true, false, "没有Sha256"},
      {"another package's hash", package, Sha256Hex("other"), false, false,
       "Sha256不符(应为" + Sha256Hex("other") + ",实为" + hash + ")"},
      {"upper-case digits", package, upper, false, false, "Sha256格式错误"},
      {"a digit short", package, hash.substr(1), false, false, "Sha256格式错误"},
      {"package gone", dir.file("gone.cab"), hash, false, false, "下载的文件无法读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Verdict verdict = CheckPackage(c.path, c.expected, c.keyConfigured);
    EXPECT_EQ(verdict.accepted, c.accepted);
    EXPECT_EQ(verdict.cause, c.cause);
  }
}

}  // namespace

}  // namespace kwoupgrade::integrity::test
