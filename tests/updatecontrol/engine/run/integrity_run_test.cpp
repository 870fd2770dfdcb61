// Whole runs under a publisher's key and with package hashes: a descriptor is believed only
// with its valid signature, a package only with its hash; what is refused fails the run as a
// download that failed would, and leaves nothing staged. Without a key, unsigned descriptors
// keep working.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/ini/ini.h"
#include "support/scripted_http_server.h"
#include "support/signing_key.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"

namespace kwoupgrade::test {

namespace {

using testing::ElementsAre;
using testsupport::Module;
using testsupport::SigningKey;
using testsupport::UpdateFixture;
using Lines = std::vector<std::string>;

enum class Key { None, Publisher, Malformed };

void configureKey(UpdateFixture& f, const std::string& text) {
  ASSERT_TRUE(platform::ini::writeString(f.controlFolder() + "KwoUpgrade.conf", "Integrity", "PublicKey", text));
}

// The files of the staging folder (temporary downloads included), by name.
Lines stagedFiles(UpdateFixture& f) {
  Lines names;
  if (!std::filesystem::exists(f.stagingFolder())) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(f.stagingFolder()))
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Lines requestLines(UpdateFixture& f) {
  Lines lines;
  std::string text = f.nginx().requests();
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

std::string get(const std::string& path) { return "GET /" + path + " HTTP/1.0"; }

struct RunCase {
  const char* name;
  Key key;
  bool hashes;  // the modules' sections carry Sha256 lines
  // Called once the descriptor and the cabinets are in the web root; signs, tampers or leaves.
  std::function<void(UpdateFixture&, const SigningKey& publisher)> serve;
  long result;
  Lines statuses;     // SendStatus texts (mode 0: the final text too)
  Lines tags;         // telemetry
  std::string trace;  // a line the run writes
  Lines requests;     // what the server was asked, in order
  Lines staged;       // what the staging folder holds afterwards
};

const std::string kDescriptor = "player_update.ini";

void sign(UpdateFixture& f, const SigningKey& key) { key.signFile(f.webRoot() + kDescriptor); }

// The cabinet of b.dll replaced by one with other bytes, after the descriptor named its hash.
void tamperPackage(UpdateFixture& f) { ASSERT_TRUE(f.makeCabinet("b.dll.cab", {{"b.dll", "module b, changed"}})); }

TEST(IntegrityRun, DescriptorsAndPackagesAreTakenOnlyAsPublished) {
  const Lines allFetched = {get(kDescriptor), get(kDescriptor + ".sig"), get("a.dll.cab"), get("b.dll.cab")};
  const Lines descriptorOnly = {get(kDescriptor), get(kDescriptor + ".sig")};
  const std::vector<RunCase> cases = {
      {"signed, with hashes",
       Key::Publisher,
       true,
       [](UpdateFixture& f, const SigningKey& k) { sign(f, k); },
       kRunInstalled,
       {"SendStatus:升级完成"},
       {"10", "1", "0"},
       "",
       allFetched,
       {}},
      {"no key: unsigned descriptor, no hashes",
       Key::None,
       false,
       [](UpdateFixture&, const SigningKey&) {},
       kRunInstalled,
       {"SendStatus:升级完成"},
       {"10", "1", "0"},
       "",
       {get(kDescriptor), get("a.dll.cab"), get("b.dll.cab")},
       {}},
      {"no key: a package that is not the one hashed",
       Key::None,
       true,
       [](UpdateFixture& f, const SigningKey&) { tamperPackage(f); },
       kRunFailed,
       {"SendStatus:下载模块失败:b.dll", "SendStatus:升级失败."},
       {"10", "1", "4-b.dll"},
       "拒绝模块b.dll: Sha256不符",
       {get(kDescriptor), get("a.dll.cab"), get("b.dll.cab")},
       {"a.dll"}},
      {"signed descriptor, a package that is not the one hashed",
       Key::Publisher,
       true,
       [](UpdateFixture& f, const SigningKey& k) {
         sign(f, k);
         tamperPackage(f);
       },
       kRunFailed,
       {"SendStatus:下载模块失败:b.dll", "SendStatus:升级失败."},
       {"10", "1", "4-b.dll"},
       "拒绝模块b.dll: Sha256不符",
       allFetched,
       {"a.dll"}},
      {"signed descriptor without package hashes",
       Key::Publisher,
       false,
       [](UpdateFixture& f, const SigningKey& k) { sign(f, k); },
       kRunFailed,
       {"SendStatus:下载模块失败:a.dll", "SendStatus:升级失败."},
       {"10", "1", "4-a.dll"},
       "拒绝模块a.dll: 没有Sha256",
       {get(kDescriptor), get(kDescriptor + ".sig"), get("a.dll.cab")},
       {}},
      {"descriptor changed after signing",
       Key::Publisher,
       true,
       [](UpdateFixture& f, const SigningKey& k) {
         sign(f, k);
         std::string text = testsupport::readFile(f.webRoot() + kDescriptor);
         text.replace(text.find("a.dll=2.0"), 9, "a.dll=2.1");
         testsupport::writeFile(f.webRoot() + kDescriptor, text);
       },
       kRunFailed,
       {"SendStatus:连接服务器失败.", "SendStatus:升级失败."},
       {"10"},
       "签名不符",
       descriptorOnly,
       {}},
      {"signed with another key",
       Key::Publisher,
       true,
       [](UpdateFixture& f, const SigningKey&) { sign(f, SigningKey()); },
       kRunFailed,
       {"SendStatus:连接服务器失败.", "SendStatus:升级失败."},
       {"10"},
       "签名不符",
       descriptorOnly,
       {}},
      {"malformed signature",
       Key::Publisher,
       true,
       [](UpdateFixture& f, const SigningKey&) {
         testsupport::writeFile(f.webRoot() + kDescriptor + ".sig", "this is no signature\n");
       },
       kRunFailed,
       {"SendStatus:连接服务器失败.", "SendStatus:升级失败."},
       {"10"},
       "签名格式错误",
       descriptorOnly,
       {}},
      {"no signature on the server",
       Key::Publisher,
       true,
       [](UpdateFixture&, const SigningKey&) {},
       kRunFailed,
       {"SendStatus:连接服务器失败.", "SendStatus:升级失败."},
       {"10"},
       "没有签名",
       {get(kDescriptor), get(kDescriptor + ".sig"), get(kDescriptor + ".sig"), get(kDescriptor + ".sig"),
        get(kDescriptor + ".sig"), get(kDescriptor + ".sig")},
       {}},
      {"malformed key in KwoUpgrade.conf",
       Key::Malformed,
       true,
       [](UpdateFixture& f, const SigningKey& k) { sign(f, k); },
       kRunFailed,
       {"SendStatus:连接服务器失败.", "SendStatus:升级失败."},
       {"10"},
       "KwoUpgrade.conf的[Integrity] PublicKey不是Ed25519公钥",
       {get(kDescriptor)},
       {}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateFixture f;
    SigningKey publisher;
    if (c.key == Key::Publisher) configureKey(f, publisher.publicKeyText());
    // A key cut short: valid base64, but not 32 bytes.
    if (c.key == Key::Malformed) configureKey(f, publisher.publicKeyText().substr(0, 40));
    Module a{"a.dll", "2.0", "module a"};
    Module b{"b.dll", "2.0", "module b"};
    a.withSha256 = b.withSha256 = c.hashes;
    f.writeDescriptor(kDescriptor, {"TotalVersion=2.0"}, {a, b});
    c.serve(f, publisher);

    EXPECT_THAT(f.run(kDescriptor, 0), ElementsAre(c.result));
    EXPECT_EQ(f.site().eventsOf("SendStatus:"), c.statuses);
    if (c.result == kRunInstalled) {
      EXPECT_EQ(testsupport::readFile(f.controlFolder() + "a.dll"), "module a");
      EXPECT_EQ(testsupport::readFile(f.controlFolder() + "b.dll"), "module b");
    } else {
      EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "a.dll"));
      EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "b.dll"));
      EXPECT_FALSE(UpdateFixture::keyExists("Software\\Firmco\\LocalUpdate\\" + kDescriptor));
      EXPECT_EQ(platform::ini::readString(f.localIni(), "Global", "TotalVersion"), "");
    }
    if (!c.trace.empty()) {
      EXPECT_NE(f.traceText().find(c.trace), std::string::npos) << f.traceText();
    }
    EXPECT_EQ(requestLines(f), c.requests);
    // Nothing refused is staged, and no temporary download (descriptor, signature, package) stays.
    EXPECT_EQ(stagedFiles(f), c.staged);
    // The applied version ("0") comes from the log thread, after the run.
    if (c.result == kRunInstalled) {
      EXPECT_TRUE(f.telemetry().waitForTag("0"));
    }
    EXPECT_EQ(f.telemetry().tags(), c.tags);
  }
}

// A signed descriptor may send this installation to a test descriptor; that one needs its own
// signature, or the run ends there.
TEST(IntegrityRun, TheTestChannelsDescriptorNeedsItsOwnSignature) {
  for (bool testSigned : {true, false}) {
    SCOPED_TRACE(testSigned ? "test descriptor signed" : "test descriptor unsigned");
    UpdateFixture f;
    SigningKey publisher;
    configureKey(f, publisher.publicKeyText());
    UpdateFixture::writeRegistryText("Software\\Veltra\\KwoPlayer_2008", "InstallName", "tester");
    Module release{"player.dll", "2.0", "release build"};
    release.withSha256 = true;
    f.writeDescriptor(kDescriptor,
                      {"TotalVersion=2.0", "TestInstallName=tester", "TestURL=" + f.url("test_update.ini")}, {release});
    sign(f, publisher);
    // The test build's cabinet takes the place of the release's (only the test descriptor is used).
    Module test{"player.dll", "5.0", "test build"};
    test.withSha256 = true;
    f.writeDescriptor("test_update.ini", {"TotalVersion=5.0"}, {test});
    if (testSigned) publisher.signFile(f.webRoot() + "test_update.ini");

    if (testSigned) {
      EXPECT_THAT(f.run(kDescriptor, 1), ElementsAre(kRunInstalled));
      EXPECT_EQ(testsupport::readFile(f.controlFolder() + "player.dll"), "test build");
    } else {
      EXPECT_THAT(f.run(kDescriptor, 1), ElementsAre(kRunFailed));
      EXPECT_FALSE(testsupport::fileExists(f.controlFolder() + "player.dll"));
      EXPECT_NE(f.traceText().find("拒绝描述文件" + f.url("test_update.ini") + ": 没有签名"), std::string::npos)
          << f.traceText();
    }
  }
}

}  // namespace

}  // namespace kwoupgrade::test
