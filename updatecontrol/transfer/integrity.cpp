/*
 * Implements the checks declared in integrity.h using libsodium: base64 in both directions,
 * parsing of the configured Ed25519 key, verification of a detached signature, and SHA-256 of
 * bytes or of a file. CheckDescriptor ties these together. It fetches "<url>.sig" with the
 * caller's HttpDownloader into a temporary file and deletes that file, then reads the descriptor
 * copy and passes both texts to CheckSignature. Every public function calls sodiumReady before
 * using libsodium. A refusal returns a Verdict whose cause text is meant for the trace.
 */
#include "updatecontrol/transfer/integrity.h"

#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/fs/atomic_file.h"
#include "platform/fs/temp_file.h"
#include "updatecontrol/config/control_config.h"
#include "updatecontrol/transfer/http_downloader.h"

namespace kwoupgrade::integrity {

namespace {

// sodium_init is safe to call from any thread, any number of times.
bool sodiumReady() {
  // A function-local static, so sodium_init runs only on the first call; every later call returns
  // the stored result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
  }
  return out;
}

bool isLowerHex(std::string_view text, std::size_t digits) {
  // The length must match exactly, and upper-case digits are refused, so "AB" followed by 62
  // digits fails.
  if (text.size() != digits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A signature file is one line: the line end after it is allowed, nothing else.
std::string_view withoutLineEnd(std::string_view text) {
  // Removes a single "\n" and then a single "\r", so "...==\r\n" and "...==\n" both decode. A text
  // ending in "\n\n" keeps one line end, which then fails the base64 check.
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

}  // namespace

std::string ToBase64(std::string_view bytes) {
  sodiumReady();
  // The length includes the terminating NUL: 32 bytes give 44 characters plus 1, which is 45.
  const std::size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(size, '\0');
  sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(size - 1);  // the terminator
  return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
  sodiumReady();
  // Every 4 characters decode to at most 3 bytes, plus a margin of 3. A 44-character key gets 36
  // bytes of room and decodes to 32.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t size = 0;
  const char* end = nullptr;
  // The ignore set is nullptr, so any blank is an error. The end check also refuses input the
  // decoder stopped short of.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(size);
  return out;
}

DescriptorKey ParseDescriptorKey(std::string_view text) {
  DescriptorKey key;
  // Only an empty text counts as no key. Any other text stays Malformed unless every check below
  // passes.
  if (text.empty()) return key;
  key.state = DescriptorKey::State::Malformed;
  std::optional<std::string> bytes = FromBase64(text);
  // A text of the right length that is no point of the curve could never verify anything.
  if (!bytes || bytes->size() != kPublicKeyBytes || !sodiumReady() ||
      !crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(bytes->data())))
    return key;
  std::copy(bytes->begin(), bytes->end(), key.key.begin());
  key.state = DescriptorKey::State::Valid;
  return key;
}

DescriptorKey LoadDescriptorKey(const std::string& controlFolder) {
  return ParseDescriptorKey(ReadIntegrityPublicKey(controlFolder));
}

SignatureCheck CheckSignature(std::string_view message, std::string_view signatureText, const PublicKey& key) {
  std::optional<std::string> signature = FromBase64(withoutLineEnd(signatureText));
  if (!signature || signature->size() != kSignatureBytes) return SignatureCheck::Malformed;
  // If libsodium cannot be initialised, a well-formed signature is reported as Wrong.
  if (!sodiumReady()) return SignatureCheck::Wrong;
  int verified =
      crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.data());
  return verified == 0 ? SignatureCheck::Valid : SignatureCheck::Wrong;
}

Verdict CheckDescriptor(HttpDownloader& downloader, const std::string& url, const std::string& descriptorCopy,
                        const std::string& tempFolder, const DescriptorKey& key, std::stop_token stop) {
  switch (key.state) {
    case DescriptorKey::State::None:
      return {};
    case DescriptorKey::State::Malformed:
      return {false, "KwoUpgrade.conf的[Integrity] PublicKey不是Ed25519公钥"};
    case DescriptorKey::State::Valid:
      break;
  }
  const std::string signatureUrl = url + kSignatureSuffix;
  const std::string signatureCopy = platform::fs::temporaryFileName(tempFolder);
  // The signature is fetched without the watchdog, and the stop token is passed on so a stop ends
  // this download too.
  bool fetched = downloader.Download(signatureUrl, signatureCopy, false, stop);
  std::string signature, descriptor;
  bool read = fetched && platform::fs::readFileContents(signatureCopy, signature) == platform::fs::FileRead::Ok;
  ::unlink(signatureCopy.c_str());
  // Checked after the unlink, so a stopped check still removes the file. The empty cause marks a
  // stop rather than a refusal.
  if (stop.stop_requested()) return {false, ""};
  if (!read) return {false, "没有签名(" + signatureUrl + "下载失败)"};
  if (platform::fs::readFileContents(descriptorCopy, descriptor) != platform::fs::FileRead::Ok)
    return {false, "描述文件无法读取"};
  // The signature must cover the descriptor copy byte for byte; a changed line end would already
  // give Wrong.
  switch (CheckSignature(descriptor, signature, key.key)) {
    case SignatureCheck::Valid:
      return {};
    case SignatureCheck::Malformed:
      return {false, "签名格式错误"};
    case SignatureCheck::Wrong:
      break;
  }
  return {false, "签名不符"};
}

Verdict CheckPackage(const std::string& packagePath, std::string_view expectedHash, bool keyConfigured) {
  if (expectedHash.empty()) {
    if (keyConfigured) return {false, "没有Sha256"};
    return {};
  }
  // A SHA-256 digest is 32 bytes, which is 64 digits. Upper-case is refused because the comparison
  // below is an exact string match.
  if (!isLowerHex(expectedHash, 64)) return {false, "Sha256格式错误"};
  std::optional<std::string> actual = FileSha256Hex(packagePath);
  if (!actual) return {false, "下载的文件无法读取"};
  if (*actual != expectedHash) return {false, "Sha256不符(应为" + std::string(expectedHash) + ",实为" + *actual + ")"};
  return {};
}

std::string Sha256Hex(std::string_view bytes) {
  sodiumReady();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return hexOf(digest, sizeof digest);
}

std::optional<std::string> FileSha256Hex(const std::string& path) {
  sodiumReady();
  // The "e" flag is the glibc close-on-exec extension.
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (!file) return std::nullopt;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  // Hashes in 64 KiB pieces, so the package is never held in memory whole.
  std::vector<unsigned char> chunk(1 << 16);
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) crypto_hash_sha256_update(&state, chunk.data(), n);
  // fread returns 0 both at end of file and on error; ferror tells them apart, so a partly read
  // file gives no hash.
  bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return hexOf(digest, sizeof digest);
}

}  // namespace kwoupgrade::integrity
