// kwoadm keygen PREFIX: the publisher's signing key pair.
#include <cstdio>

#include "commands.h"
#include "signing_keys.h"

namespace kwoadm {
namespace {

int runKeygen(const std::vector<std::string>& args) {
  // Exactly one non-empty PREFIX is required, and it must not start with '-', so a mistyped option
  // is not taken as a file name. The message is "bad PREFIX" when there is one argument, and
  // "expected one PREFIX" otherwise.
  if (args.size() != 1 || args[0].empty() || args[0].rfind("-", 0) == 0)
    return usageError("keygen", args.size() == 1 ? "bad PREFIX '" + args[0] + "'" : "expected one PREFIX");
  std::string publicKeyText, error;
  if (!WriteKeyPair(args[0], publicKeyText, error)) {
    std::fprintf(stderr, "kwoadm keygen: %s\n", error.c_str());
    return kFailed;
  }
  // Only after both files are written does the command print, to stdout, the configuration section
  // a control needs.
  std::printf("[Integrity]\nPublicKey=%s\n", publicKeyText.c_str());
  return kOk;
}

const CommandRegistration keygen{{
    "keygen",
    "make the Ed25519 key pair that signs published descriptors",
    "usage: kwoadm keygen PREFIX\n"
    "Writes PREFIX.key, the secret key (one line of base64, mode 0600: keep it to the\n"
    "publisher), and PREFIX.pub, the public key (one line of base64). Prints the lines a\n"
    "control's KwoUpgrade.conf needs to take only descriptors signed with this key:\n"
    "  [Integrity]\n"
    "  PublicKey=<the line of PREFIX.pub>\n"
    "An existing PREFIX.key or PREFIX.pub is never replaced.\n"
    "Exit status: 0 written, 1 a file exists or cannot be written, 2 bad usage.\n",
    runKeygen,
}};

}  // namespace
}  // namespace kwoadm
