// kwoadm keygen and kwoadm publish, run as a publisher runs them: what lands in the output
// folder is read back the way the control reads it (its INI reader, its cabinet reader, its
// signature check).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/version/version.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "updatecontrol/install/cabinet.h"
#include "updatecontrol/transfer/integrity.h"

namespace kwoadm::test {

namespace {

namespace fs = std::filesystem;
namespace integrity = kwoupgrade::integrity;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::writeFile;
using Lines = std::vector<std::string>;

// A publisher's working folder: release/ (the product as installed), out/ (what the server
// serves) and keys.
class Publisher {
 public:
  // Paths inside the working folder; with no argument, release() and out() name the folders
  // themselves, ending in '/'.
  std::string release(const std::string& path = "") const { return dir_.file("release/" + path); }
  std::string out(const std::string& name = "") const { return dir_.file("out/" + name); }
  std::string file(const std::string& name) const { return dir_.file(name); }

  void put(const std::string& path, const std::string& bytes) const {
    // The parent folders are made first, so nested release paths such as maps/first/level1.map can
    // be written.
    fs::create_directories(fs::path(release(path)).parent_path());
    writeFile(release(path), bytes);
  }

  // kwoadm publish of release/ into out/ as p_update.ini, with `more` options (an --out or
  // --base-url among them takes the place of the usual one).
  ProgramRun publish(const std::string& version, const std::vector<std::string>& more = {}) const {
    // A usual option is added only when the caller's options do not name it, so the caller's --out
    // or --base-url is the only one the tool sees.
    std::vector<std::pair<std::string, std::string>> usual = {{"--out", out()},
                                                              {"--base-url", "http://updates.tovix.example/p"}};
    std::vector<std::string> args{"publish", "--release", release(), "--name", "p_update.ini", "--version", version};
    for (const auto& [option, value] : usual)
      if (std::find(more.begin(), more.end(), option) == more.end()) args.insert(args.end(), {option, value});
    // The caller's options go last.
    args.insert(args.end(), more.begin(), more.end());
    return testsupport::runKwoadm(args);
  }

  std::string descriptor() const { return out("p_update.ini"); }
  std::string value(const std::string& section, const std::string& key) const {
    // Uses the control's own INI reader; "(missing)" as the default tells an absent key apart from
    // an empty value.
    return platform::ini::readString(descriptor(), section, key, "(missing)");
  }
  Lines add() const { return platform::ini::readSectionLines(descriptor(), "Add"); }

  // The member `name` of the module's package, unpacked by the control's cabinet reader.
  std::string unpacked(const std::string& key) const {
    // The package name is the last segment of Url, looked up in out/; nothing is fetched from the
    // base URL.
    std::string url = value(key, "Url");
    std::string package = out(url.substr(url.rfind('/') + 1));
    testsupport::TempDir staging;
    if (!kwoupgrade::ExtractCabinet(package, staging.path())) return "(not unpacked)";
    // The member is looked up under the module key, not its release path, e.g. level1.map for
    // maps/first/level1.map.
    return readFile(staging.file(key));
  }
  // Whether the module's Sha256 line is the hash of its package.
  bool hashMatches(const std::string& key) const {
    std::string url = value(key, "Url");
    // Hashes the package with the control's integrity code and compares the hex string with the
    // module's Sha256 line as written.
    return integrity::FileSha256Hex(out(url.substr(url.rfind('/') + 1))) == value(key, "Sha256");
  }

 private:
  testsupport::TempDir dir_;
};

// Exit code, then stdout and stderr, for failure messages.
std::string describe(const ProgramRun& r) { return "exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err; }

TEST(KwoadmKeygen, WritesAKeyPairOnceAndPrintsTheConfiguration) {
  testsupport::TempDir dir;
  // keygen writes <base>.key and <base>.pub and prints the [Integrity] lines a control's
  // configuration needs.
  ProgramRun made = testsupport::runKwoadm({"keygen", dir.file("publisher")});
  ASSERT_EQ(made.exitCode, 0) << describe(made);
  const std::string pub = readFile(dir.file("publisher.pub"));
  ASSERT_FALSE(pub.empty());
  EXPECT_EQ(pub.back(), '\n');
  // The public key is the .pub text without its final newline.
  const std::string publicKey = pub.substr(0, pub.size() - 1);
  EXPECT_EQ(integrity::ParseDescriptorKey(publicKey).state, integrity::DescriptorKey::State::Valid);
  EXPECT_EQ(made.out, "[Integrity]\nPublicKey=" + publicKey + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("publisher.key").c_str(), &st), 0);
  // Only the owner may read or write the secret key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A key is never replaced.
  const std::string secret = readFile(dir.file("publisher.key"));
  // A second keygen on the same base fails with exit 1 and leaves both files byte for byte as they
  // were.
  ProgramRun again = testsupport::runKwoadm({"keygen", dir.file("publisher")});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
  EXPECT_EQ(readFile(dir.file("publisher.key")), secret);
  EXPECT_EQ(readFile(dir.file("publisher.pub")), pub);

  // A wrong argument count is a usage error (2); a path whose folder does not exist gives exit 1.
  for (const std::vector<std::string>& bad : {std::vector<std::string>{"keygen"}, {"keygen", "a", "b"}})
    EXPECT_EQ(testsupport::runKwoadm(bad).exitCode, 2);
  EXPECT_EQ(testsupport::runKwoadm({"keygen", dir.file("no/such/folder/key")}).exitCode, 1);
}

TEST(KwoadmPublish, FirstReleaseDescriptorPackagesAndSignature) {
  Publisher p;
  ASSERT_EQ(testsupport::runKwoadm({"keygen", p.file("publisher")}).exitCode, 0);
  // The release mixes CRLF content, a nested path, a NUL byte, a non-ASCII name with a blank, a
  // library with a version block and an installed descriptor named like the output.
  p.put("game.dat", "game data\r\n");
  // The length is given so that the NUL byte stays in the content.
  p.put("maps/first/level1.map", std::string("level\0one", 9));
  p.put("说明 文件.txt", "readme in code page 936 and a blank");
  p.put("plugin.so", readFile(VERSIONED_LIBRARY_PATH));
  p.put("box.ico", "icon");
  p.put("p_update.ini", "[Global]\r\nTotalVersion=0.9\r\n");  // the installed local descriptor: no module

  // --register gives plugin.so reg=1, --control-folder gives box.ico Type 0, and each --global
  // adds one [Global] key.
  ProgramRun r = p.publish(
      "1.0.0.1", {"--sign", p.file("publisher.key"), "--min-version", "1.0", "--register", "plugin.so",
                  "--control-folder", "box.ico", "--global", "shortcutName=Game", "--global", "shortcutIcon=box.ico"});
  ASSERT_EQ(r.exitCode, 0) << describe(r);

  EXPECT_EQ(p.value("Global", "TotalVersion"), "1.0.0.1");
  EXPECT_EQ(p.value("Global", "MinVersion"), "1.0");
  EXPECT_EQ(p.value("Global", "shortcutName"), "Game");
  EXPECT_EQ(p.value("Global", "shortcutIcon"), "box.ico");
  // Path order; the version block gives the library's version, the others take the release's.
  const std::string libraryVersion = platform::FileVersionString(VERSIONED_LIBRARY_PATH);
  EXPECT_EQ(p.add(), (Lines{"box.ico=1.0.0.1", "game.dat=1.0.0.1", "level1.map=1.0.0.1", "plugin.so=" + libraryVersion,
                            "说明 文件.txt=1.0.0.1"}));
  // SubPath is the file's folder inside the release, with '/'; a top-level file has no SubPath
  // line.
  EXPECT_EQ(p.value("level1.map", "SubPath"), "maps/first");
  EXPECT_EQ(p.value("game.dat", "SubPath"), "(missing)");
  // An ordinary file gets Type 1; --control-folder is what made box.ico 0.
  EXPECT_EQ(p.value("game.dat", "Type"), "1");
  EXPECT_EQ(p.value("box.ico", "Type"), "0");
  EXPECT_EQ(p.value("plugin.so", "reg"), "1");
  EXPECT_EQ(p.value("game.dat", "reg"), "(missing)");
  // The package is named <key>_<version>.cab under the base URL, with one '/' added between the
  // two.
  EXPECT_EQ(p.value("game.dat", "Url"), "http://updates.tovix.example/p/game.dat_1.0.0.1.cab");
  // Each package holds its file under its name, as the control unpacks it, and its hash is listed.
  for (const auto& [key, path] :
       std::vector<std::pair<std::string, std::string>>{{"game.dat", "game.dat"},
                                                        {"level1.map", "maps/first/level1.map"},
                                                        {"说明 文件.txt", "说明 文件.txt"},
                                                        {"plugin.so", "plugin.so"},
                                                        {"box.ico", "box.ico"}}) {
    // Labels each failure with the module key.
    SCOPED_TRACE(key);
    EXPECT_EQ(p.unpacked(key), readFile(p.release(path)));
    EXPECT_TRUE(p.hashMatches(key));
    const std::string url = p.value(key, "Url");
    EXPECT_EQ(url.substr(url.size() - 4), ".cab");
    // Plain ASCII names, whatever the file's name: the URL goes out as the server has it.
    for (unsigned char c : url) EXPECT_TRUE(c > ' ' && c < 0x7F) << url;
  }
  // The signature is of the descriptor's exact bytes, under the key keygen wrote.
  const std::string pub = readFile(p.file("publisher.pub"));
  // The public key is parsed as the control parses its configured key.
  const auto key = integrity::ParseDescriptorKey(pub.substr(0, pub.size() - 1));
  EXPECT_EQ(integrity::CheckSignature(readFile(p.descriptor()), readFile(p.descriptor() + ".sig"), key.key),
            integrity::SignatureCheck::Valid);
  // publish reports the signature file and the public key it checks under on stdout, separated by
  // tabs.
  EXPECT_NE(r.out.find("signature\t" + p.descriptor() + ".sig\t" + pub.substr(0, pub.size() - 1)), std::string::npos)
      << r.out;
  // Each module gets a status line: status, release path, version, package.
  EXPECT_NE(r.out.find("new\tmaps/first/level1.map\t1.0.0.1\tlevel1.map_1.0.0.1.cab\n"), std::string::npos) << r.out;
}

TEST(KwoadmPublish, NextReleaseKeepsWhatDidNotChange) {
  Publisher p;
  p.put("same.dat", "same");
  p.put("changed.dat", "before");
  p.put("gone.dat", "gone");
  // The first release carries two extra globals, so the next one can show one of them changed and
  // the other removed.
  ASSERT_EQ(p.publish("1.0.0.1", {"--min-version", "1.0.0.0", "--global", "shortcutName=Game", "--global",
                                  "TestURL=http://h/t.ini"})
                .exitCode,
            0);
  // The server's operator added a section of their own.
  ASSERT_TRUE(platform::ini::writeString(p.descriptor(), "Config", "Channel", "stable"));
  // Kept to show that the unchanged package is not packed again: its hash must carry over.
  const std::string sameHash = p.value("same.dat", "Sha256");

  p.put("changed.dat", "after");
  p.put("added/new.dat", "new");
  fs::remove(p.release("gone.dat"));
  // Published into another folder: the kept package is copied there.
  const std::string next = p.file("next/");
  // The base URL ends in '/' here but not in the first release; both give a single '/' before the
  // package name, and --global with an empty value ("TestURL=") removes that key.
  ProgramRun r =
      testsupport::runKwoadm({"publish", "--release", p.release(), "--out", next, "--name", "p_update.ini",
                              "--base-url", "http://updates.tovix.example/p2/", "--version", "1.0.0.2", "--previous",
                              p.descriptor(), "--global", "shortcutName=Game 2", "--global", "TestURL="});
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  // Changed and unchanged entries come in the previous order, then new ones, then dropped ones,
  // then the descriptor's path.
  EXPECT_EQ(r.out,
            "changed\tchanged.dat\t1.0.0.2\tchanged.dat_1.0.0.2.cab\n"
            "unchanged\tsame.dat\t1.0.0.1\tsame.dat_1.0.0.1.cab\n"
            "new\tadded/new.dat\t1.0.0.2\tnew.dat_1.0.0.2.cab\n"
            "dropped\tgone.dat\n"
            "descriptor\t" +
                next + "p_update.ini\n");
  const std::string d = next + "p_update.ini";
  auto value = [&](const char* section, const char* key) {
    return platform::ini::readString(d, section, key, "(missing)");
  };
  // The previous order, then the new module; the unchanged entry keeps its version and package.
  EXPECT_EQ(platform::ini::readSectionLines(d, "Add"),
            (Lines{"changed.dat=1.0.0.2", "same.dat=1.0.0.1", "new.dat=1.0.0.2"}));
  // The kept entry points at the new base URL but keeps its old version and package name.
  EXPECT_EQ(value("same.dat", "Url"), "http://updates.tovix.example/p2/same.dat_1.0.0.1.cab");
  EXPECT_EQ(value("same.dat", "Sha256"), sameHash);
  EXPECT_EQ(readFile(next + "same.dat_1.0.0.1.cab"), readFile(p.out("same.dat_1.0.0.1.cab")));
  EXPECT_EQ(value("changed.dat", "Url"), "http://updates.tovix.example/p2/changed.dat_1.0.0.2.cab");
  EXPECT_EQ(value("new.dat", "SubPath"), "added");
  EXPECT_EQ(value("gone.dat", "Url"), "(missing)");
  // [Global]: MinVersion and the other keys carried over, one changed and one removed by option.
  EXPECT_EQ(platform::ini::readSectionLines(d, "Global"),
            (Lines{"TotalVersion=1.0.0.2", "MinVersion=1.0.0.0", "shortcutName=Game 2"}));
  // A section that publish does not write survives from the previous descriptor.
  EXPECT_EQ(value("Config", "Channel"), "stable");
  // No package is made for a dropped file, and none under the new version for an unchanged one.
  EXPECT_FALSE(fs::exists(next + "gone.dat_1.0.0.2.cab"));
  EXPECT_FALSE(fs::exists(next + "same.dat_1.0.0.2.cab"));
}

// Whatever is refused leaves the published descriptor as it was: bad options (exit 2) and
// releases or keys the tool cannot publish from (exit 1), each with a message naming the cause.
TEST(KwoadmPublish, RefusesWhatItCannotPublishSoundly) {
  // Each case gets a fresh publisher whose first release is 1.0; the prefixes OUT/, RELEASE/ and
  // DIR/ in options are replaced by that publisher's folders.
  struct Case {
    const char* name;
    std::function<void(Publisher&)> setUp;
    std::vector<std::string> options;  // after --version 2.0
    int exitCode;
    std::string message;
    // Defaults to 2.0; a case may give its own, e.g. 1.0 to equal the previous release.
    std::string version = "2.0";
  };
  // The library's bytes give lib.so a version block the check against the previous descriptor can
  // read.
  const std::string versioned = readFile(VERSIONED_LIBRARY_PATH);
  const std::vector<Case> cases = {
      {"a version with letters", {}, {}, 2, "--version must be a version", "2.0b"},
      {"version zero", {}, {}, 2, "--version must be a version", "0.0"},
      {"MinVersion above the version", {}, {"--min-version", "3.0"}, 2, "--min-version is newer"},
      {"an https base URL", {}, {"--base-url", "https://h/p/"}, 2, "--base-url must be an http:// URL"},
      {"a base URL with an escape", {}, {"--base-url", "http://h/a%20b/"}, 2, "--base-url must be an http:// URL"},
      {"TotalVersion as a global", {}, {"--global", "TotalVersion=9"}, 2, "set it with --version"},
      {"a global value with a line break", {}, {"--global", "shortcutName=a\nb"}, 2, "control character"},
      {"registering a file the release lacks", {}, {"--register", "nothing.so"}, 2, "no such file in the release"},
      {"no newer than the previous", {}, {"--previous", "OUT/p_update.ini"}, 1, "is not newer", "1.0"},
      {"two files of one name",
       [](Publisher& p) { p.put("sub/a.dat", "another a"); },
       {},
       1,
       "one section per file name"},
      {"a file named like [Global]", [](Publisher& p) { p.put("GLOBAL", "x"); }, {}, 1, "one section per file name"},
      {"a name code page 936 cannot hold",
       [](Publisher& p) { p.put("smile\xF0\x9F\x98\x80.dat", "x"); },
       {},
       1,
       "code page 936"},
      {"a symbolic link",
       [](Publisher& p) { fs::create_symlink(p.release("a.dat"), p.release("link.dat")); },
       {},
       1,
       "not a regular file"},
      {"the output inside the release", {}, {"--out", "RELEASE/out"}, 1, "inside the release folder"},
      {"a versioned file changed without a new version",
       [&](Publisher& p) { p.put("lib.so", versioned + "patched"); },
       {"--previous", "OUT/p_update.ini"},
       1,
       "its version block still says"},
      {"a key file that is no key",
       [](Publisher& p) { writeFile(p.file("bad.key"), "not a key\n"); },
       {"--sign", "DIR/bad.key"},
       1,
       "is not a secret key"},
      {"a key whose halves do not belong together",
       [](Publisher& p) {
         ASSERT_EQ(testsupport::runKwoadm({"keygen", p.file("k")}).exitCode, 0);
         std::string text = readFile(p.file("k.key"));
         // Flips one bit of one byte: the file still decodes, but its halves no longer match.
         auto bytes = integrity::FromBase64(text.substr(0, text.size() - 1));
         (*bytes)[63] ^= 1;
         writeFile(p.file("k.key"), integrity::ToBase64(*bytes) + "\n");
       },
       {"--sign", "DIR/k.key"},
       1,
       "does not belong"},
      {"a key file that is missing", {}, {"--sign", "DIR/none.key"}, 1, "cannot read the key file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publisher p;
    p.put("a.dat", "a");
    p.put("lib.so", versioned);
    // The first publish must succeed, and its descriptor bytes are what every refusal is compared
    // with.
    ASSERT_EQ(p.publish("1.0").exitCode, 0);
    const std::string before = readFile(p.descriptor());
    if (c.setUp) c.setUp(p);
    std::vector<std::string> options;
    for (std::string option : c.options) {
      for (const auto& [mark, folder] :
           {std::pair<std::string, std::string>{"OUT/", p.out()}, {"RELEASE/", p.release()}, {"DIR/", p.file("")}})
        if (option.rfind(mark, 0) == 0) option = folder + option.substr(mark.size());
      options.push_back(option);
    }
    ProgramRun r = p.publish(c.version, options);
    EXPECT_EQ(r.exitCode, c.exitCode) << describe(r);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal must leave the descriptor unchanged and write no signature.
    EXPECT_EQ(readFile(p.descriptor()), before);
    EXPECT_FALSE(fs::exists(p.descriptor() + ".sig"));
  }
}

// kwoadm verify checks published content as a control with the key would, and names what fails.
TEST(KwoadmVerify, ChecksWhatAControlWithTheKeyChecks) {
  struct Case {
    const char* name;
    std::function<void(Publisher&)> spoil;
    std::string key;  // "" the publisher's .pub; otherwise a file below the folder or a text
    std::string message;
  };
  const std::vector<Case> cases = {
      {"as published", {}, "", ""},
      {"descriptor changed after signing",
       [](Publisher& p) { writeFile(p.descriptor(), readFile(p.descriptor()) + "\r\n[Extra]\r\nk=v\r\n"); }, "",
       "signature does not match"},
      {"signature replaced by text", [](Publisher& p) { writeFile(p.descriptor() + ".sig", "signature\n"); }, "",
       "signature malformed"},
      {"signature missing", [](Publisher& p) { fs::remove(p.descriptor() + ".sig"); }, "", "no signature"},
      {"another key",
       [](Publisher& p) { ASSERT_EQ(testsupport::runKwoadm({"keygen", p.file("other")}).exitCode, 0); }, "other.pub",
       "signature does not match"},
      {"a key that is none", {}, "not-a-key", "neither a public key file"},
      {"a package swapped",
       [](Publisher& p) {
         std::string url = p.value("b.dat", "Url");
         // b.dat's package is copied over a.dat's, so a.dat's Sha256 line no longer matches its
         // package.
         fs::copy_file(p.out(url.substr(url.rfind('/') + 1)), p.out("a.dat_1.0.cab"),
                       fs::copy_options::overwrite_existing);
       },
       "", "a.dat_1.0.cab): the package's SHA-256 differs from its Sha256 line"},
      {"a package missing", [](Publisher& p) { fs::remove(p.out("b.dat_1.0.cab")); }, "", "the package cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publisher p;
    ASSERT_EQ(testsupport::runKwoadm({"keygen", p.file("publisher")}).exitCode, 0);
    p.put("a.dat", "a");
    p.put("b.dat", "b");
    ASSERT_EQ(p.publish("1.0", {"--sign", p.file("publisher.key")}).exitCode, 0);
    if (c.spoil) c.spoil(p);
    // "not-a-key" is passed as it stands, neither a file in the folder nor the .pub, to reach the
    // message for an argument that is neither.
    const std::string key = c.key.empty() ? p.file("publisher.pub") : c.key == "not-a-key" ? c.key : p.file(c.key);
    ProgramRun r = testsupport::runKwoadm({"verify", "--key", key, p.descriptor()});
    if (c.message.empty()) {
      EXPECT_EQ(r.exitCode, 0) << describe(r);
      // A clean check lists the signature, then each package as hashed, a.dat before b.dat.
      EXPECT_EQ(r.out, "signed\t" + p.descriptor() + ".sig\nhashed\ta.dat\t" + p.out("a.dat_1.0.cab") +
                           "\nhashed\tb.dat\t" + p.out("b.dat_1.0.cab") + "\n");
    } else {
      // Any failed check exits 1 with a message naming the cause on stderr.
      EXPECT_EQ(r.exitCode, 1) << describe(r);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  // Without a descriptor argument it is a usage error.
  EXPECT_EQ(testsupport::runKwoadm({"verify"}).exitCode, 2);
}

}  // namespace

}  // namespace kwoadm::test
