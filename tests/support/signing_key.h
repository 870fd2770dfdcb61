// A publisher's Ed25519 key pair made for one test, in the text forms the control reads
// (updatecontrol/transfer/integrity.h): the public key as the base64 line of
// KwoUpgrade.conf [Integrity] PublicKey, and descriptor signatures as "<file>.sig" files.
#pragma once

#include <string>

namespace testsupport {

class SigningKey {
 public:
  SigningKey();  // a fresh random key pair

  // The base64 line of the public key.
  std::string publicKeyText() const;
  // The base64 line of the detached signature of `bytes`.
  std::string signatureText(const std::string& bytes) const;
  // Writes path + ".sig" with the signature of the file's present bytes and a line end.
  void signFile(const std::string& path) const;

 private:
  std::string publicKey_;  // 32 bytes
  std::string secretKey_;  // 64 bytes
};

}  // namespace testsupport
