/*
 * Makes a fresh Ed25519 key pair with libsodium and encodes the public key and detached signatures
 * as base64 through the control's own integrity encoder; signFile signs a file's whole present
 * bytes and writes the result beside it.
 */
#include "support/signing_key.h"

#include <sodium.h>

#include <stdexcept>

#include "support/temp_dir.h"
#include "updatecontrol/transfer/integrity.h"

namespace testsupport {

SigningKey::SigningKey() : publicKey_(crypto_sign_PUBLICKEYBYTES, '\0'), secretKey_(crypto_sign_SECRETKEYBYTES, '\0') {
  // sodium_init gives 1 when libsodium is already started, so only a negative result stops a
  // second key pair.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  crypto_sign_keypair(reinterpret_cast<unsigned char*>(publicKey_.data()),
                      reinterpret_cast<unsigned char*>(secretKey_.data()));
}

std::string SigningKey::publicKeyText() const { return kwoupgrade::integrity::ToBase64(publicKey_); }

std::string SigningKey::signatureText(const std::string& bytes) const {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                       reinterpret_cast<const unsigned char*>(secretKey_.data()));
  return kwoupgrade::integrity::ToBase64(signature);
}

void SigningKey::signFile(const std::string& path) const {
  writeFile(path + ".sig", signatureText(readFile(path)) + "\n");
}

}  // namespace testsupport
