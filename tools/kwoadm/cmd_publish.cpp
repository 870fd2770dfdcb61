// kwoadm publish: writes what an update server serves for a product (publisher.h).
#include <cstdio>

#include "commands.h"
#include "publisher.h"

namespace kwoadm {
namespace {

// Gives the first column of each module line that runPublish prints. The trailing empty string
// covers a value outside the three enumerators.
const char* kindName(PublishedModule::Kind kind) {
  switch (kind) {
    case PublishedModule::Kind::New:
      return "new";
    case PublishedModule::Kind::Changed:
      return "changed";
    case PublishedModule::Kind::Unchanged:
      return "unchanged";
  }
  return "";
}

int runPublish(const std::vector<std::string>& args) {
  PublishOptions o;
  // Ties each option that takes exactly one value to the PublishOptions field it fills. An empty
  // field means "not given yet", which is why the loop refuses an empty value: a set field is then
  // never empty, so the twice-check works.
  struct Single {
    const char* option;
    std::string* value;
  };
  const Single singles[] = {{"--release", &o.releaseFolder}, {"--out", &o.outFolder},
                            {"--name", &o.descriptorName},   {"--base-url", &o.baseUrl},
                            {"--version", &o.version},       {"--min-version", &o.minVersion},
                            {"--previous", &o.previous},     {"--sign", &o.signingKey}};
  // Every option takes a value, so the words are used in pairs. The index moves a second time when
  // the value is taken.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Refuses a word that does not start with "--", or an option with nothing after it. For
    // example, "--out" as the last word has i + 1 == args.size() and fails here.
    if (i + 1 >= args.size() || a.rfind("--", 0) != 0) return usageError("publish", "unexpected '" + a + "'");
    const std::string& value = args[++i];
    bool known = false;
    // All eight entries are scanned. `known` records a match so the repeatable options below are
    // tried only for other words.
    for (const Single& s : singles) {
      if (a != s.option) continue;
      if (!s.value->empty()) return usageError("publish", a + " given twice");
      if (value.empty()) return usageError("publish", a + " needs a value");
      *s.value = value;
      known = true;
    }
    if (known) continue;
    // The repeatable options append instead of overwriting, so each may be given any number of
    // times, in the order given.
    if (a == "--global") {
      // The value is split at the first '='. So "a=b=c" gives key "a" and value "b=c", and "a="
      // gives an empty value, which the usage text says removes a carried-over key.
      std::size_t eq = value.find('=');
      if (eq == std::string::npos) return usageError("publish", "--global needs KEY=VALUE, not '" + value + "'");
      o.globals.emplace_back(value.substr(0, eq), value.substr(eq + 1));
    } else if (a == "--register") {
      o.registered.push_back(value);
    } else if (a == "--control-folder") {
      o.inControlFolder.push_back(value);
    } else {
      return usageError("publish", "unknown option '" + a + "'");
    }
  }
  PublishReport report;
  std::string error;
  // Publish fills report and error. BadOptions exits as a usage error, Failed prints the error and
  // exits kFailed, and only Published goes on to the output.
  switch (Publish(o, report, error)) {
    case PublishStatus::BadOptions:
      return usageError("publish", error);
    case PublishStatus::Failed:
      std::fprintf(stderr, "kwoadm publish: %s\n", error.c_str());
      return kFailed;
    case PublishStatus::Published:
      break;
  }
  // Prints the lines in the order the usage text lists them: the modules, then the dropped keys,
  // the descriptor, and the signature when there is one.
  for (const PublishedModule& m : report.modules)
    std::printf("%s\t%s\t%s\t%s\n", kindName(m.kind), m.relative.c_str(), m.version.c_str(), m.package.c_str());
  for (const std::string& key : report.dropped) std::printf("dropped\t%s\n", key.c_str());
  std::printf("descriptor\t%s\n", report.descriptor.c_str());
  // A signature line appears only when the report names a signature file. It carries the public
  // key so the key can be given to controls.
  if (!report.signature.empty()) std::printf("signature\t%s\t%s\n", report.signature.c_str(), report.publicKey.c_str());
  // Reported when the run removed an old .sig beside a descriptor it did not sign.
  if (report.staleSignatureRemoved)
    std::printf("removed\t%s.sig (it signed the old descriptor)\n", report.descriptor.c_str());
  return kOk;
}

// Binds the name "publish", its summary, this help text and runPublish together as this command.
const CommandRegistration publish{{
    "publish",
    "build the descriptor and packages an update server serves",
    "usage: kwoadm publish --release DIR --out DIR --name DESCRIPTOR.ini --base-url URL --version V\n"
    "                      [--min-version V] [--previous DESCRIPTOR] [--sign KEYFILE]\n"
    "                      [--global KEY=VALUE]... [--register PATH]... [--control-folder PATH]...\n"
    "Writes OUT/DESCRIPTOR.ini and one MSZIP cabinet per new or changed module into OUT, from\n"
    "the product's files laid out in DIR as they stand installed in the product's folder (the\n"
    "folder of its local descriptor; a file DESCRIPTOR.ini at the top of DIR is left out).\n"
    "Each file is a module: [Add] key its file name, version its version block (as\n"
    "`kwoadm ver` reads it) or V when it has none, SubPath its subfolder, Type 1 (installed\n"
    "below the product's folder), Url URL + \"<name>_<version>.cab\", Sha256 the cabinet's\n"
    "hash. [Global] TotalVersion is V.\n"
    "  --min-version V     [Global] MinVersion (else the previous descriptor's, if any)\n"
    "  --previous FILE     the descriptor published before (its packages beside it): a module\n"
    "                      whose file and entry are unchanged keeps its version, section and\n"
    "                      package; its other [Global] keys and sections that are no module's\n"
    "                      are carried over. V must be newer than its TotalVersion.\n"
    "  --sign KEYFILE      sign with a key of `kwoadm keygen`: writes OUT/DESCRIPTOR.ini.sig,\n"
    "                      the signature a control with [Integrity] PublicKey checks; without\n"
    "                      it an old OUT/DESCRIPTOR.ini.sig is removed\n"
    "  --global KEY=VALUE  a [Global] key (shortcutURL, shortcutName, shortcutIcon, force,\n"
    "                      ShowTask, Must, ...); an empty VALUE removes a carried-over key\n"
    "  --register PATH     the module of DIR/PATH is registered once installed (reg=1)\n"
    "  --control-folder PATH\n"
    "                      the module of DIR/PATH goes below the control's own folder (Type=0)\n"
    "Prints one line per module, KIND<TAB>PATH<TAB>VERSION<TAB>PACKAGE with KIND new, changed\n"
    "or unchanged, then \"dropped<TAB>KEY\" for modules no longer in DIR, \"descriptor<TAB>FILE\"\n"
    "and, when signed, \"signature<TAB>FILE<TAB>PUBLIC KEY\". Packages are written before the\n"
    "descriptor and old packages are kept, so controls mid-update still find theirs.\n"
    "Exit status: 0 published, 1 failed (the descriptor is then left as it was), 2 bad usage.\n",
    runPublish,
}};

}  // namespace
}  // namespace kwoadm
