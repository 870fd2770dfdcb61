/*
 * Makes, stores and loads the Ed25519 key pair with libsodium, and signs with it. WriteKeyPair
 * generates both halves, encodes them as base64 lines and writes them through writeNewFile, which
 * only creates new files. ReadSecretKey decodes a key file and checks that its public half matches
 * its seed before wrapping it in a SecretKey. Secret bytes kept in buffers along the way are
 * zeroed with sodium_memzero once they are no longer needed.
 */
#include "signing_keys.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/atomic_file.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoadm {

namespace integrity = kwoupgrade::integrity;

namespace {

// Creates `path` exclusively with `mode` and writes `text`; false with `error` set otherwise.
bool writeNewFile(const std::string& path, const std::string& text, mode_t mode, std::string& error) {
  // O_EXCL makes the open fail when anything already exists at path, a symbolic link included, so
  // no file is overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  // The umask may only have taken bits away; the mode is set exactly.
  bool ok = ::fchmod(fd, mode) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write cut short by a signal is retried, a short write advances done, and a zero return
    // counts as failure.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  // The errno of a failed write or fsync is saved before close can change it.
  int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(saved ? saved : errno);
    ::unlink(path.c_str());
  }
  return ok;
}

}  // namespace

SecretKey::~SecretKey() {
  if (!bytes_.empty()) sodium_memzero(bytes_.data(), bytes_.size());
}

std::string SecretKey::publicKeyText() const {
  // libsodium's 64-byte secret key is the 32-byte seed followed by the 32-byte public key, so the
  // part past the seed is the public key.
  return integrity::ToBase64(std::string_view(bytes_).substr(crypto_sign_SEEDBYTES));
}

std::string SecretKey::signatureText(std::string_view message) const {
  unsigned char signature[crypto_sign_BYTES];
  // The nullptr skips reporting the signature length, which is crypto_sign_BYTES.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       reinterpret_cast<const unsigned char*>(bytes_.data()));
  return integrity::ToBase64(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
}

bool WriteKeyPair(const std::string& prefix, std::string& publicKeyText, std::string& error) {
  if (sodium_init() < 0) {
    error = "libsodium cannot start";
    return false;
  }
  const std::string secretPath = prefix + ".key", publicPath = prefix + ".pub";
  // Both paths are checked before a key is made, so an existing public file also keeps the secret
  // file from being written; lstat makes a dangling link count as existing.
  for (const std::string& path : {secretPath, publicPath}) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
      error = path + " exists already; a key is never replaced (remove it first)";
      return false;
    }
  }
  unsigned char secret[crypto_sign_SECRETKEYBYTES], pub[crypto_sign_PUBLICKEYBYTES];
  crypto_sign_keypair(pub, secret);
  std::string secretText =
      integrity::ToBase64(std::string_view(reinterpret_cast<const char*>(secret), sizeof secret)) + "\n";
  sodium_memzero(secret, sizeof secret);
  publicKeyText = integrity::ToBase64(std::string_view(reinterpret_cast<const char*>(pub), sizeof pub));
  bool written = writeNewFile(secretPath, secretText, 0600, error);
  sodium_memzero(secretText.data(), secretText.size());
  if (!written) return false;
  // If the public file cannot be written, the secret file is removed so that neither is left.
  if (!writeNewFile(publicPath, publicKeyText + "\n", 0644, error)) {
    ::unlink(secretPath.c_str());
    return false;
  }
  return true;
}

std::optional<SecretKey> ReadSecretKey(const std::string& path, std::string& error) {
  if (sodium_init() < 0) {
    error = "libsodium cannot start";
    return std::nullopt;
  }
  std::string text, readError;
  if (platform::fs::readFileContents(path, text, &readError) != platform::fs::FileRead::Ok) {
    error = "cannot read the key file " + path + (readError.empty() ? ": no such file" : ": " + readError);
    return std::nullopt;
  }
  std::string_view line = text;
  // Strips one LF and then one CR, so a line ending in LF and one ending in CR LF both decode.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::optional<std::string> bytes = integrity::FromBase64(line);
  sodium_memzero(text.data(), text.size());
  if (!bytes || bytes->size() != crypto_sign_SECRETKEYBYTES) {
    error = path + " is not a secret key of kwoadm keygen (one line of base64 of 64 bytes)";
    if (bytes) sodium_memzero(bytes->data(), bytes->size());
    return std::nullopt;
  }
  // The public half must be the one the seed gives, or every signature would be wrong.
  unsigned char pub[crypto_sign_PUBLICKEYBYTES], secret[crypto_sign_SECRETKEYBYTES];
  // The pair is rebuilt from the seed, which is the first 32 bytes; the rebuilt secret is only a
  // by-product and is zeroed at once.
  crypto_sign_seed_keypair(pub, secret, reinterpret_cast<const unsigned char*>(bytes->data()));
  sodium_memzero(secret, sizeof secret);
  if (std::memcmp(pub, bytes->data() + crypto_sign_SEEDBYTES, sizeof pub) != 0) {
    error = path + " is damaged: its public half does not belong to its secret half";
    sodium_memzero(bytes->data(), bytes->size());
    return std::nullopt;
  }
  return SecretKey(std::move(*bytes));
}

}  // namespace kwoadm
