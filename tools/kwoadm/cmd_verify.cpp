// kwoadm verify: checks published content the way a control with a key checks it, before (or
// after) it goes on a server: the descriptor's signature and every package's hash.
#include <cstdio>
#include <optional>

#include "commands.h"
#include "platform/fs/atomic_file.h"
#include "platform/ini/ini.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoadm {
namespace {

namespace integrity = kwoupgrade::integrity;

// The public key of a PREFIX.pub file or the text itself; None with `error` set when neither.
integrity::DescriptorKey readKey(const std::string& keyArgument, std::string& error) {
  // Tries the argument as a file first. Trailing CR and LF are stripped so a .pub file's line
  // ending does not spoil the parse.
  std::string text = keyArgument;
  if (platform::fs::readFileContents(keyArgument, text) == platform::fs::FileRead::Ok) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  } else {
    // Resets the text on a failed read, so only the argument itself, not partial file contents, is
    // parsed as the key.
    text = keyArgument;
  }
  integrity::DescriptorKey key = integrity::ParseDescriptorKey(text);
  // Any state other than Valid is forced to None, with error set. The caller checks configured()
  // and stops with that error.
  if (key.state != integrity::DescriptorKey::State::Valid) {
    error = "--key " + keyArgument + " is neither a public key file of kwoadm keygen nor a public key";
    key.state = integrity::DescriptorKey::State::None;
  }
  return key;
}

int runVerify(const std::vector<std::string>& args) {
  std::string keyArgument, descriptor;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // --key may appear once and needs a word after it. A second --key, a trailing --key, another
    // "--" word, or a second DESCRIPTOR is a usage error.
    if (args[i] == "--key" && i + 1 < args.size() && keyArgument.empty()) {
      keyArgument = args[++i];
    } else if (args[i].rfind("--", 0) != 0 && descriptor.empty()) {
      descriptor = args[i];
    } else {
      return usageError("verify", "unexpected '" + args[i] + "'");
    }
  }
  if (descriptor.empty()) return usageError("verify", "expected a DESCRIPTOR");
  std::string bytes, error;
  // Read failures without error text are reported as "no such file".
  if (platform::fs::readFileContents(descriptor, bytes, &error) != platform::fs::FileRead::Ok) {
    std::fprintf(stderr, "kwoadm verify: cannot read %s%s\n", descriptor.c_str(),
                 error.empty() ? ": no such file" : (": " + error).c_str());
    return kFailed;
  }
  bool allGood = true;
  // The signature is checked only with --key. Without it the descriptor's signature is never
  // looked at.
  if (!keyArgument.empty()) {
    integrity::DescriptorKey key = readKey(keyArgument, error);
    if (!key.configured()) {
      std::fprintf(stderr, "kwoadm verify: %s\n", error.c_str());
      return kFailed;
    }
    const std::string signaturePath = descriptor + integrity::kSignatureSuffix;
    std::string signature;
    // The default verdict is the Wrong message, so that case just breaks. nullptr means the
    // signature checked as valid.
    const char* verdict = "signature does not match: not signed with this key, or changed since";
    if (platform::fs::readFileContents(signaturePath, signature) != platform::fs::FileRead::Ok) {
      verdict = "no signature";
    } else {
      switch (integrity::CheckSignature(bytes, signature, key.key)) {
        case integrity::SignatureCheck::Valid:
          verdict = nullptr;
          break;
        case integrity::SignatureCheck::Malformed:
          verdict = "signature malformed: not one line of base64 of 64 bytes";
          break;
        case integrity::SignatureCheck::Wrong:
          break;
      }
    }
    // A bad signature marks the run failed but does not stop it, so the package hashes are still
    // checked and reported.
    if (verdict) {
      std::fprintf(stderr, "kwoadm verify: %s: %s\n", signaturePath.c_str(), verdict);
      allGood = false;
    } else {
      std::printf("signed\t%s\n", signaturePath.c_str());
    }
  }
  // Packages lie beside the descriptor under the last segment of their Url.
  const std::size_t slash = descriptor.rfind('/');
  // The folder keeps its trailing slash: "out/app.ini" gives "out/". With no slash the packages
  // are looked up relative to the current directory.
  const std::string folder = slash == std::string::npos ? "" : descriptor.substr(0, slash + 1);
  // Each key of [Add] names the module's own section, which holds its hash and Url.
  for (const auto& [module, version] : platform::ini::readSection(descriptor, "Add")) {
    const std::string hash = platform::ini::readString(descriptor, module, integrity::kHashKey);
    const std::string package =
        folder + kwoupgrade::UrlLastSegment(platform::ini::readString(descriptor, module, "Url"));
    const char* problem = nullptr;
    if (hash.empty()) {
      // Without a key, a module with no hash is skipped and prints nothing. With a key it counts
      // as a problem.
      if (keyArgument.empty()) continue;  // a control without a key takes it unchecked
      problem = "no Sha256 line";
    } else if (std::optional<std::string> actual = integrity::FileSha256Hex(package); !actual) {
      problem = "the package cannot be read";
    } else if (*actual != hash) {
      problem = "the package's SHA-256 differs from its Sha256 line";
    }
    if (problem) {
      std::fprintf(stderr, "kwoadm verify: module %s (%s): %s\n", module.c_str(), package.c_str(), problem);
      allGood = false;
    } else {
      std::printf("hashed\t%s\t%s\n", module.c_str(), package.c_str());
    }
  }
  // Exits 0 only when no signature or hash problem was reported, including when [Add] has no
  // modules.
  return allGood ? kOk : kFailed;
}

// Binds the name "verify", its summary, this help text and runVerify together as this command.
const CommandRegistration verify{{
    "verify",
    "check a published descriptor's signature and its packages' hashes",
    "usage: kwoadm verify [--key PUBLIC] DESCRIPTOR\n"
    "Checks published content as a control checks it. With --key (a PREFIX.pub of\n"
    "`kwoadm keygen`, or the key's base64 line): DESCRIPTOR.sig must be the signature of\n"
    "DESCRIPTOR's exact bytes, and every module must have a Sha256 line. Every module with a\n"
    "Sha256 line: its package, beside DESCRIPTOR under the last segment of its Url, must\n"
    "have that SHA-256. Prints \"signed<TAB>FILE\" and \"hashed<TAB>MODULE<TAB>PACKAGE\" for\n"
    "what holds, and one line on stderr for each thing that does not.\n"
    "Exit status: 0 everything holds, 1 something does not (or a file cannot be read),\n"
    "2 bad usage.\n",
    runVerify,
}};

}  // namespace
}  // namespace kwoadm
