// Whether what the update server handed over is what its publisher built: the Ed25519
// signature of a remote descriptor (libsodium, detached) and the SHA-256 of a package.
//
// A descriptor is plain HTTP text from an allowed host, but anyone on the path can change it.
// A control whose KwoUpgrade.conf holds "[Integrity] PublicKey=" fetches "<descriptor URL>.sig"
// from the same server after each descriptor and takes the descriptor only when that file is
// the signature of the descriptor's exact bytes under that key. A module section's "Sha256="
// line names the package's hash; a package that does not match it is never unpacked. Without
// a key nothing changes, so servers that sign nothing keep working; a Sha256 line is checked
// whenever present, and under a key it must be present (a signed descriptor without package
// hashes would still let the path swap the packages).
//
// Text forms, shared with `kwoadm keygen` and `kwoadm publish`:
//   public key   one line of standard base64 (with padding) of the 32-byte key
//   signature    the file "<descriptor>.sig": one line of standard base64 of the 64 bytes,
//                optionally followed by a line end
//   hash         64 lower-case hexadecimal digits
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace kwoupgrade {

class HttpDownloader;

namespace integrity {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr const char* kSignatureSuffix = ".sig";
inline constexpr const char* kHashKey = "Sha256";

using PublicKey = std::array<uint8_t, kPublicKeyBytes>;

// The key a control checks its descriptors with.
struct DescriptorKey {
  enum class State {
    None,       // no [Integrity] PublicKey: descriptors are taken unchecked
    Valid,      // descriptors must carry a valid signature under `key`
    Malformed,  // a key is configured but is not one: every descriptor is refused
  };
  State state = State::None;
  PublicKey key{};

  bool configured() const { return state != State::None; }
};

// The key of a PublicKey text: None for "", Malformed for anything but the base64 of 32 bytes.
DescriptorKey ParseDescriptorKey(std::string_view text);
// The key in `controlFolder` + "KwoUpgrade.conf", read anew.
DescriptorKey LoadDescriptorKey(const std::string& controlFolder);

enum class SignatureCheck { Valid, Malformed, Wrong };
// Checks the text of a signature file against `message` (the descriptor's exact bytes).
SignatureCheck CheckSignature(std::string_view message, std::string_view signatureText, const PublicKey& key);

// The outcome of checking one downloaded descriptor or package; `cause` says why it was
// refused, for the trace line.
struct Verdict {
  bool accepted = true;
  std::string cause;
};

// The descriptor downloaded from `url` into `descriptorCopy`: accepted at once without a key;
// otherwise "<url>.sig" is downloaded with `downloader` into a temporary file of `tempFolder`
// (removed again) and checked. Refused when the key is malformed, the signature cannot be
// downloaded or read, is malformed or does not match. A stop request ends it refused with an
// empty cause.
Verdict CheckDescriptor(HttpDownloader& downloader, const std::string& url, const std::string& descriptorCopy,
                        const std::string& tempFolder, const DescriptorKey& key, std::stop_token stop = {});

// The package file downloaded for a module whose section says `expectedHash` (its Sha256 value,
// "" when the line is missing). Without a Sha256 line: accepted unless `keyConfigured`.
Verdict CheckPackage(const std::string& packagePath, std::string_view expectedHash, bool keyConfigured);

// The SHA-256 of bytes, and of a whole file (nothing when it cannot be read), as 64 lower-case
// hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);
std::optional<std::string> FileSha256Hex(const std::string& path);

// Standard base64 with padding; FromBase64 gives nothing for anything else (blanks included).
std::string ToBase64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);

}  // namespace integrity
}  // namespace kwoupgrade
