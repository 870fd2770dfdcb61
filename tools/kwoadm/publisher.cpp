/*
 * Builds what an update server serves from a release folder: one cabinet per module plus a
 * descriptor, optionally signed. Publish runs one temporary Publisher. Its Run checks the options,
 * reads the signing key and previous descriptor, lists the release files, and builds a Module for
 * each file by comparing it with the previous entry. It then writes packages, and finally
 * composes, verifies and writes the descriptor. Each step stops the run on failure and leaves the
 * message in the caller's error string. The descriptor is written only after every package.
 */
#include "publisher.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "cabinet_writer.h"
#include "platform/fs/atomic_file.h"
#include "platform/process/module_path.h"
#include "platform/text/text.h"
#include "platform/version/version.h"
#include "release_tree.h"
#include "signing_keys.h"
#include "updatecontrol/install/cabinet.h"
#include "updatecontrol/model/descriptors.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoadm {

namespace fs = std::filesystem;
namespace integrity = kwoupgrade::integrity;

namespace {

// A version as the tool accepts it: one to four decimal numbers separated by dots, each within
// the control's 32-bit range, and not all zero (the control takes 0.0.0.0 for "no version").
bool isVersion(const std::string& text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // Runs longer than 10 digits are refused before strtoll. The parsed value therefore always
    // fits in long long, and the INT32_MAX test is exact: "2147483648" fails.
    if (i == start || i - start > 10 || std::strtoll(text.substr(start, i - start).c_str(), nullptr, 10) > INT32_MAX)
      return false;
    ++parts;
    if (i == text.size()) break;
    // Any separator other than a dot fails. So does a dot after the fourth part, as in
    // "1.2.3.4.5".
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
  return platform::CompareVersions(text, "0") != 0;
}

// The base URL as modules' Urls start: plain http (the control speaks nothing else), no
// characters the control's request would change (it escapes '%', '#' and blanks), and a final
// '/'. "" when unusable.
std::string usableBaseUrl(std::string url) {
  if (url.rfind("http://", 0) != 0 || url.size() <= 7 || url[7] == '/') return "";
  // Control bytes, blanks, anything outside ASCII and the listed punctuation make the whole URL
  // unusable, not escaped.
  for (unsigned char c : url)
    if (c <= ' ' || c >= 0x7F || c == '%' || c == '#' || c == '?' || c == '"' || c == '\\') return "";
  if (url.back() != '/') url += '/';
  return url;
}

bool containsIgnoreCase(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::equalsIgnoreCase(n, name); });
}

// The package's file name: the key where it is plain ASCII, else a plain form of it marked by
// the first digits of its hash (two keys never share a package), and the version.
std::string packageName(const std::string& key, const std::string& version) {
  std::string name;
  // Only ASCII letters, digits, '.' and '-' are kept. Every other byte, each byte of a UTF-8
  // character included, becomes '_'.
  for (unsigned char c : key) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    name += plain ? static_cast<char>(c) : '_';
  }
  // "setup.exe" with version 2.1 gives "setup.exe_2.1.cab". "a b.dll" becomes "a_b.dll" plus '_'
  // and 8 hex digits of the key's Sha256, so it cannot collide with a key literally named
  // "a_b.dll".
  if (name != key) name += "_" + integrity::Sha256Hex(key).substr(0, 8);
  return name + "_" + version + ".cab";
}

std::string normalSubPath(std::string subPath) {
  // Leading and trailing slashes are stripped after ToSlashes, so "/bin/" from a previous
  // descriptor compares equal to "bin" in CompareWithPrevious.
  subPath = kwoupgrade::ToSlashes(subPath);
  while (!subPath.empty() && subPath.back() == '/') subPath.pop_back();
  while (!subPath.empty() && subPath.front() == '/') subPath.erase(0, 1);
  return subPath;
}

// The first key matching case-insensitively gets the new value and keeps its spelling and place.
// Otherwise the line is appended, so other lines keep their order.
void setLine(IniLines& lines, const std::string& key, const std::string& value) {
  for (auto& [k, v] : lines) {
    if (platform::equalsIgnoreCase(k, key)) {
      v = value;
      return;
    }
  }
  lines.emplace_back(key, value);
}

// A module of the new release with what is known about it.
struct Module {
  ReleaseFile file;
  // Set from --register and --control-folder by exact match on the release path.
  bool registered = false;
  bool inControlFolder = false;
  std::string version;
  bool versionBlock = false;  // the version came from the file's version block
  std::string bytes;
  // Decided in Compare. Unchanged modules reuse the previous package; the other kinds get
  // packageBytes.
  PublishedModule::Kind kind = PublishedModule::Kind::New;
  // The module's descriptor lines: copied from the previous descriptor for an unchanged module,
  // built in Compare otherwise.
  IniLines section;
  std::string package;       // file name in the output folder
  std::string packageBytes;  // for a new or changed module
  std::string packageFrom;   // for an unchanged one: where its package is now
  std::string packageHash;   // for an unchanged one: the hash of that package
};

// How a release file compares with its module in the previous descriptor.
enum class Comparison { NotThere, Unchanged, EntryChanged, ContentChanged, PackageMissing };

// State for a single run. Each step fills members that later steps read: baseUrl_ in CheckOptions,
// previous_ and key_ in Run, outFolder_ and files_ before MakeModules, and modules_ before
// WritePackages. The options, report and error string are held by reference, so a Publisher must
// not outlive them.
class Publisher {
 public:
  Publisher(const PublishOptions& options, PublishReport& report, std::string& error)
      : o_(options), report_(report), error_(error) {}

  PublishStatus Run() {
    if (!CheckOptions()) return PublishStatus::BadOptions;
    if (!o_.signingKey.empty()) {
      key_ = ReadSecretKey(o_.signingKey, error_);
      if (!key_) return PublishStatus::Failed;
    }
    if (!o_.previous.empty()) {
      previous_.emplace();
      if (!ReadPreviousDescriptor(o_.previous, *previous_, error_)) return PublishStatus::Failed;
      // The new version must compare strictly greater, so republishing the previous TotalVersion
      // is refused.
      const std::string before = PreviousDescriptor::value(previous_->global, "TotalVersion");
      if (platform::CompareVersions(o_.version, before) <= 0)
        return Fail("--version " + o_.version + " is not newer than the previous descriptor's TotalVersion " + before +
                    ": no control would take it");
    }
    if (!PrepareOutFolder() || !ListReleaseFiles(o_.releaseFolder, o_.descriptorName, files_, error_))
      return PublishStatus::Failed;
    // Runs after ListReleaseFiles because it looks paths up in files_.
    if (!CheckMarkedPaths()) return PublishStatus::BadOptions;
    if (!MakeModules() || !WritePackages()) return PublishStatus::Failed;
    return WriteDescriptor() ? PublishStatus::Published : PublishStatus::Failed;
  }

 private:
  // Fail ends Run directly. Refuse serves the bool steps, and Run then picks the status.
  PublishStatus Fail(std::string text) {
    error_ = std::move(text);
    return PublishStatus::Failed;
  }
  bool Refuse(std::string text) {
    error_ = std::move(text);
    return false;
  }

  bool CheckOptions() {
    // Pointers to the option strings let one loop report the first missing option by its flag.
    const std::pair<const char*, const std::string*> required[] = {{"--release", &o_.releaseFolder},
                                                                   {"--out", &o_.outFolder},
                                                                   {"--name", &o_.descriptorName},
                                                                   {"--base-url", &o_.baseUrl},
                                                                   {"--version", &o_.version}};
    for (const auto& [option, value] : required)
      if (value->empty()) return Refuse(std::string(option) + " is required");
    const std::string& name = o_.descriptorName;
    // A slash, "." or ".." is refused along with whatever NameProblem rejects, so the descriptor
    // always lands directly in the output folder.
    if (name.find('/') != std::string::npos || name == "." || name == ".." || !NameProblem(name).empty())
      return Refuse("--name must be a plain file name such as product_update.ini");
    // The cleaned URL is kept for every Url line that Compare writes.
    baseUrl_ = usableBaseUrl(o_.baseUrl);
    if (baseUrl_.empty())
      return Refuse("--base-url must be an http:// URL with a host, in plain ASCII without blanks, '%', '#' or '?'");
    if (!isVersion(o_.version)) return Refuse("--version must be a version such as 1.2.0.3 (up to four numbers)");
    if (!o_.minVersion.empty()) {
      if (!isVersion(o_.minVersion)) return Refuse("--min-version must be a version such as 1.0.0.0");
      // A minimum equal to --version is accepted; only a newer one is refused.
      if (platform::CompareVersions(o_.minVersion, o_.version) > 0)
        return Refuse("--min-version is newer than --version");
    }
    for (const auto& [key, value] : o_.globals) {
      if (!NameProblem(key).empty()) return Refuse("--global " + key + ": not a key name: " + NameProblem(key));
      // These two keys come only from --version and --min-version. Otherwise setLine in
      // GlobalLines would overwrite the TotalVersion line built from --version.
      if (platform::equalsIgnoreCase(key, "TotalVersion") || platform::equalsIgnoreCase(key, "MinVersion"))
        return Refuse("--global " + key + ": set it with --version or --min-version");
      if (!ValueProblem(value).empty()) return Refuse("--global " + key + ": not a value: " + ValueProblem(value));
    }
    return true;
  }

  bool PrepareOutFolder() {
    std::error_code ec;
    // The folder may already exist. The is_directory test is what confirms a usable folder,
    // whatever create_directories reported.
    fs::create_directories(o_.outFolder, ec);
    if (ec || !fs::is_directory(o_.outFolder)) return Refuse("cannot make the output folder " + o_.outFolder);
    // The trailing slash lets outFolder_ + name form paths. It also makes the prefix test exact:
    // "/a/rel2/" does not start with "/a/rel/". The same folder for both is refused.
    outFolder_ = fs::weakly_canonical(o_.outFolder, ec).string() + "/";
    std::string release = fs::weakly_canonical(o_.releaseFolder, ec).string() + "/";
    if (outFolder_.rfind(release, 0) == 0)
      return Refuse("the output folder is inside the release folder: its packages would become modules");
    return true;
  }

  bool CheckMarkedPaths() {
    // Both lists are checked against ReleaseFile::relative by exact comparison, case and
    // separators included.
    for (const auto* list : {&o_.registered, &o_.inControlFolder}) {
      for (const std::string& path : *list) {
        bool found =
            std::any_of(files_.begin(), files_.end(), [&](const ReleaseFile& f) { return f.relative == path; });
        if (!found)
          return Refuse((list == &o_.registered ? "--register " : "--control-folder ") + path +
                        ": no such file in the release (give its path below the release folder)");
      }
    }
    return true;
  }

  // Names, versions, and each module against the previous descriptor.
  bool MakeModules() {
    // "Global" and "Add" are reserved, and the test is case-insensitive, so a file named "global"
    // is refused as well.
    std::vector<std::string> names = {"Global", "Add"};
    // Sections of the previous descriptor not named in its [Add] are copied unchanged by
    // WriteDescriptor. A file with one of those names would make a second section.
    std::vector<std::string> carried;  // the previous descriptor's sections that are no module's
    if (previous_) {
      for (const IniSection& s : previous_->sections)
        if (!std::any_of(previous_->add.begin(), previous_->add.end(),
                         [&](const auto& line) { return platform::equalsIgnoreCase(line.first, s.name); }))
          carried.push_back(s.name);
    }
    for (const ReleaseFile& file : files_) {
      if (std::string problem = NameProblem(file.name); !problem.empty())
        return Refuse("cannot publish " + file.relative + ": its name cannot stand in a descriptor: " + problem);
      if (std::string problem = ValueProblem(file.subPath); !problem.empty())
        return Refuse("cannot publish " + file.relative + ": its folder cannot stand in a descriptor: " + problem);
      // Every accepted name is pushed below. A second file with the same name in another folder,
      // in any case, is therefore refused.
      if (containsIgnoreCase(names, file.name))
        return Refuse("cannot publish " + file.relative + ": a descriptor has one section per file name, and [" +
                      file.name + "] is taken (another file of that name, or a section of the descriptor itself)");
      if (containsIgnoreCase(carried, file.name))
        return Refuse("cannot publish " + file.relative + ": the previous descriptor has a section [" + file.name +
                      "] that is no module's");
      names.push_back(file.name);

      Module m;
      m.file = file;
      m.registered = std::count(o_.registered.begin(), o_.registered.end(), file.relative) > 0;
      m.inControlFolder = std::count(o_.inControlFolder.begin(), o_.inControlFolder.end(), file.relative) > 0;
      if (platform::fs::readFileContents(file.path, m.bytes, &error_) != platform::fs::FileRead::Ok)
        return Refuse("cannot read " + file.path + ": " + error_);
      std::string block = platform::FileVersionString(file.path);
      // An empty string means the file has no version block. A block that is present but reads as
      // zero is refused, not replaced by --version.
      if (!block.empty() && platform::CompareVersions(block, "0") == 0)
        return Refuse(file.relative +
                      " has a version block that reads as 0.0.0.0 (damaged or zero): the control "
                      "would never install it where it is missing");
      m.versionBlock = !block.empty();
      m.version = m.versionBlock ? block : o_.version;
      if (!Compare(m)) return false;
      modules_.push_back(std::move(m));
    }
    // Ordering waits until every module is built, because rank looks at the whole list.
    OrderLikeThePrevious();
    return true;
  }

  // Fills in the module's kind, section and package from the previous descriptor's entry.
  bool Compare(Module& m) {
    const std::string& key = m.file.name;
    std::optional<std::string> previousVersion;
    if (previous_) {
      // Keys are matched exactly, case included, and the last match wins. A key listed in another
      // case counts as not there.
      for (const auto& [k, v] : previous_->add)
        if (k == key) previousVersion = v;
    }
    // Only keys found in the previous [Add] are unpacked and compared; every other file is New.
    Comparison comparison = previousVersion ? CompareWithPrevious(m) : Comparison::NotThere;
    if (comparison == Comparison::Unchanged) {
      m.kind = PublishedModule::Kind::Unchanged;
      // The previous [Add] version replaces the one just read, so the line stays as it was.
      m.version = *previousVersion;
      m.section = previous_->section(key);
      // Url and Sha256 are rewritten because the base URL may differ from the previous one. The
      // hash is the one just computed from the package file.
      setLine(m.section, "Url", baseUrl_ + m.package);
      setLine(m.section, integrity::kHashKey, m.packageHash);
      return true;
    }
    // Refused only when a version block reads exactly the previous [Add] version. A file without a
    // block, or with another version, passes.
    if (comparison == Comparison::ContentChanged && m.versionBlock &&
        platform::CompareVersions(m.version, *previousVersion) == 0)
      return Refuse(m.file.relative + " changed since the previous release but its version block still says " +
                    m.version + ": a control that has that version would never take the new file; raise its version");
    // EntryChanged and PackageMissing are both repacked as Changed.
    m.kind = comparison == Comparison::NotThere ? PublishedModule::Kind::New : PublishedModule::Kind::Changed;
    m.package = packageName(key, m.version);
    std::string error;
    if (!BuildCabinet(key, m.bytes, m.file.modified, m.packageBytes, error))
      return Refuse("cannot pack " + m.file.relative + ": " + error);
    // Lines are built in the order SubPath, Type, Url, reg, Sha256, with SubPath and reg only when
    // they apply.
    if (!m.file.subPath.empty()) m.section.emplace_back("SubPath", m.file.subPath);
    m.section.emplace_back("Type", m.inControlFolder ? "0" : "1");
    m.section.emplace_back("Url", baseUrl_ + m.package);
    if (m.registered) m.section.emplace_back("reg", "1");
    // The hash covers the cabinet's bytes, which are what a control downloads, not the file
    // itself.
    m.section.emplace_back(integrity::kHashKey, integrity::Sha256Hex(m.packageBytes));
    return true;
  }

  Comparison CompareWithPrevious(Module& m) {
    const IniLines& section = previous_->section(m.file.name);
    // Missing Type and reg read as "0". Any nonzero Type, such as "2", counts as the product
    // folder, matching !inControlFolder.
    const bool sameEntry =
        normalSubPath(PreviousDescriptor::value(section, "SubPath")) == m.file.subPath &&
        (std::atoi(PreviousDescriptor::value(section, "Type", "0").c_str()) != 0) == !m.inControlFolder &&
        (std::atoi(PreviousDescriptor::value(section, "reg", "0").c_str()) != 0) == m.registered;
    const std::string package = kwoupgrade::UrlLastSegment(PreviousDescriptor::value(section, "Url"));
    const std::string packagePath = previous_->folder + package;
    // An entry without a Url gives an empty package name, and no hash is taken.
    std::optional<std::string> hash = package.empty() ? std::nullopt : integrity::FileSha256Hex(packagePath);
    const std::string listedHash = PreviousDescriptor::value(section, integrity::kHashKey);
    // A package that cannot be hashed, or whose hash differs from a listed Sha256, counts as
    // missing and is repacked. An entry with no listed hash skips the comparison.
    if (!hash || (!listedHash.empty() && listedHash != *hash)) return Comparison::PackageMissing;
    // The previous package unpacked as a control would unpack it.
    std::string folder = platform::tempFolder() + "kwoadm-previous-XXXXXX";
    // mkdtemp fills in the XXXXXX in place, which is why it writes through folder.data().
    if (!::mkdtemp(folder.data())) return Comparison::PackageMissing;
    std::string member;
    bool unpacked = kwoupgrade::ExtractCabinet(packagePath, folder + "/") &&
                    platform::fs::readFileContents(folder + "/" + m.file.name, member) == platform::fs::FileRead::Ok;
    std::error_code ignored;
    // The folder is removed whether or not extraction worked, and removal errors are ignored.
    fs::remove_all(folder, ignored);
    if (!unpacked) return Comparison::PackageMissing;
    // Content is compared before the entry, so a module changed in both is ContentChanged. That
    // keeps the version-block refusal in Compare in force.
    if (member != m.bytes) return Comparison::ContentChanged;
    if (!sameEntry) return Comparison::EntryChanged;
    // The package fields are set only for Unchanged. Compare and WritePackages read them only for
    // that kind.
    m.package = package;
    m.packageFrom = packagePath;
    m.packageHash = *hash;
    return Comparison::Unchanged;
  }

  // Modules the previous descriptor listed keep their places; new ones follow in path order.
  void OrderLikeThePrevious() {
    if (!previous_) return;
    // A module's rank is its index in the previous [Add], or add.size() when the key is new, so
    // new modules sort after all kept ones.
    auto rank = [&](const Module& m) {
      for (std::size_t i = 0; i < previous_->add.size(); ++i)
        if (previous_->add[i].first == m.file.name) return i;
      return previous_->add.size();
    };
    // stable_sort keeps the listing order among equal ranks. With previous [Add] b, a and release
    // files a, b, c, the result is b, a, c.
    std::stable_sort(modules_.begin(), modules_.end(),
                     [&](const Module& a, const Module& b) { return rank(a) < rank(b); });
    // Previous keys with no module are reported as dropped. Their sections are no module's, so
    // WriteDescriptor does not carry them.
    for (const auto& [key, version] : previous_->add)
      if (std::none_of(modules_.begin(), modules_.end(), [&](const Module& m) { return m.file.name == key; }))
        report_.dropped.push_back(key);
  }

  bool WritePackages() {
    for (const Module& m : modules_) {
      const std::string target = outFolder_ + m.package;
      // New and changed packages replace any file with that name in the output folder.
      if (m.kind != PublishedModule::Kind::Unchanged) {
        if (!platform::fs::replaceFileContents(target, m.packageBytes, &error_))
          return Refuse("cannot write the package " + target + ": " + error_);
        continue;
      }
      std::error_code ec;
      // When the output folder holds the previous package itself, there is nothing to copy.
      // equivalent is only asked once the target exists; if it reports an error, the package is
      // copied.
      if (fs::exists(target, ec) && fs::equivalent(target, m.packageFrom, ec)) continue;
      std::string bytes;
      if (platform::fs::readFileContents(m.packageFrom, bytes, &error_) != platform::fs::FileRead::Ok ||
          !platform::fs::replaceFileContents(target, bytes, &error_))
        return Refuse("cannot copy the package " + m.packageFrom + " to " + target + ": " + error_);
    }
    return true;
  }

  IniLines GlobalLines() const {
    // Line order: TotalVersion, then MinVersion, then carried keys in their previous order, then
    // --global keys, replaced in place or appended.
    IniLines lines = {{"TotalVersion", o_.version}};
    std::string minVersion = o_.minVersion;
    // The previous MinVersion is used only when --min-version was not given.
    if (minVersion.empty() && previous_) minVersion = PreviousDescriptor::value(previous_->global, "MinVersion");
    if (!minVersion.empty()) lines.emplace_back("MinVersion", minVersion);
    if (previous_) {
      for (const auto& [key, value] : previous_->global)
        if (!platform::equalsIgnoreCase(key, "TotalVersion") && !platform::equalsIgnoreCase(key, "MinVersion"))
          lines.emplace_back(key, value);
    }
    for (const auto& [key, value] : o_.globals) setLine(lines, key, value);
    // Empty values are dropped last. So --global Key= removes a carried key: setLine sets it to ""
    // and this line removes it.
    lines.erase(std::remove_if(lines.begin(), lines.end(), [](const auto& line) { return line.second.empty(); }),
                lines.end());
    return lines;
  }

  bool WriteDescriptor() {
    DescriptorDraft draft;
    draft.global = GlobalLines();
    for (const Module& m : modules_) {
      // [Add] and module sections follow modules_, in the order OrderLikeThePrevious set.
      draft.add.emplace_back(m.file.name, m.version);
      draft.sections.push_back({m.file.name, m.section});
    }
    if (previous_) {
      // Non-module sections follow the module sections, chosen by the same case-insensitive test
      // as in MakeModules.
      for (const IniSection& s : previous_->sections)
        if (std::none_of(previous_->add.begin(), previous_->add.end(),
                         [&](const auto& line) { return platform::equalsIgnoreCase(line.first, s.name); }))
          draft.sections.push_back(s);
    }
    // What is carried over stands as it was read; reading the whole back proves it still does.
    const std::string bytes = ComposeDescriptor(draft);
    // The check runs before anything is written, so a failure leaves the old descriptor and
    // signature as they were.
    if (!ReadsBackAsComposed(bytes, draft, error_)) return false;

    report_.descriptor = outFolder_ + o_.descriptorName;
    const std::string signaturePath = report_.descriptor + integrity::kSignatureSuffix;
    // The descriptor is written first, and the signature, or the removal of an old one, follows.
    if (!platform::fs::replaceFileContents(report_.descriptor, bytes, &error_))
      return Refuse("cannot write " + report_.descriptor + ": " + error_);
    // With no key, unlink succeeds only when an old signature existed. A missing file reports
    // nothing.
    if (key_) {
      report_.signature = signaturePath;
      report_.publicKey = key_->publicKeyText();
      if (!platform::fs::replaceFileContents(signaturePath, key_->signatureText(bytes) + "\n", &error_))
        return Refuse("cannot write " + signaturePath + ": " + error_);
    } else if (::unlink(signaturePath.c_str()) == 0) {
      // The old signature belongs to the old descriptor: left, it would make every control
      // with a key refuse the new one as wrongly signed.
      report_.staleSignatureRemoved = true;
    }
    // The module list is filled only after every write has succeeded.
    for (const Module& m : modules_) report_.modules.push_back({m.kind, m.file.relative, m.version, m.package});
    return true;
  }

  const PublishOptions& o_;
  PublishReport& report_;
  std::string& error_;
  std::string baseUrl_;
  std::string outFolder_;
  std::optional<SecretKey> key_;
  std::optional<PreviousDescriptor> previous_;
  std::vector<ReleaseFile> files_;
  std::vector<Module> modules_;
};

}  // namespace

// The Publisher lives only for this call, which is what its reference members need.
PublishStatus Publish(const PublishOptions& options, PublishReport& report, std::string& error) {
  return Publisher(options, report, error).Run();
}

}  // namespace kwoadm
