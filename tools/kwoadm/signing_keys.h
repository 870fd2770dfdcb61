// The publisher's Ed25519 key pair as kwoadm keeps it (libsodium): PREFIX.key holds the
// 64-byte secret key as one line of base64, readable by its owner only (mode 0600); PREFIX.pub
// holds the public key as one line of base64, the text of KwoUpgrade.conf [Integrity]
// PublicKey. Signatures are written in the form the control reads
// (updatecontrol/transfer/integrity.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kwoadm {

class SecretKey {
 public:
  explicit SecretKey(std::string bytes) : bytes_(std::move(bytes)) {}
  ~SecretKey();
  SecretKey(SecretKey&&) = default;
  SecretKey& operator=(SecretKey&&) = default;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;

  // The base64 line of the public half.
  std::string publicKeyText() const;
  // The base64 line of the detached signature of `message`.
  std::string signatureText(std::string_view message) const;

 private:
  std::string bytes_;  // seed and public key, as libsodium keeps them
};

// Makes a fresh key pair and writes PREFIX.key and PREFIX.pub, refusing to replace either
// (nothing is written when one exists). The public key's text in `publicKeyText`; on failure
// `error` says why and neither file is left.
bool WriteKeyPair(const std::string& prefix, std::string& publicKeyText, std::string& error);

// The secret key of a PREFIX.key file; nothing, with `error` saying why, when the file cannot
// be read, is not one line of base64 of 64 bytes, or its two halves do not belong together.
std::optional<SecretKey> ReadSecretKey(const std::string& path, std::string& error);

}  // namespace kwoadm
