// What a publisher builds with kwoadm is what a control installs: releases published with
// `kwoadm publish --sign` into an update machine's web root, a control that checks the
// signature (KwoUpgrade.conf [Integrity] PublicKey), and the update page run by kwohost.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini/ini.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/update_machine.h"

namespace kwoupgrade::test {

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramRun;
using testsupport::readFile;
using testsupport::ScriptRun;
using testsupport::describe;
using testsupport::UpdateMachine;
using Lines = std::vector<std::string>;
using Tree = std::map<std::string, std::string>;  // relative path -> bytes

// The descriptor's one name on both sides: the local copy in the product folder and the published
// copy in the web root share it, so update() can pair the local ini with the served URL.
const std::string kDescriptor = "game_update.ini";

// Every file below `folder` but `leave`, with its bytes.
Tree treeOf(const std::string& folder, const std::string& leave = "") {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string relative = fs::relative(entry.path(), folder).generic_string();
    if (relative != leave) tree[relative] = readFile(entry.path().string());
  }
  return tree;
}

Lines requestLines(UpdateMachine& m) {
  Lines lines;
  std::string text = m.site().requests();
  // Only newline-terminated lines are kept: text after the last '\n' is dropped, and two adjacent
  // newlines give an empty entry.
  for (std::size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

class PublishThenUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<UpdateMachine>();
    if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
    ASSERT_TRUE(machine_->ready()) << machine_->error();
    // keygen writes the key pair as publisher.key and publisher.pub; publish() signs with the
    // first, the control checks with the second.
    ProgramRun keygen = testsupport::runKwoadm({"keygen", keys_.file("publisher")});
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    std::string pub = readFile(keys_.file("publisher.pub"));
    // The last byte of publisher.pub is left out of the PublicKey value.
    ASSERT_TRUE(platform::ini::writeString(m().controlFolder() + "KwoUpgrade.conf", "Integrity", "PublicKey",
                                           pub.substr(0, pub.size() - 1)));
    // KwoDemo at 1.0.0.0: its local descriptor in the product folder.
    testsupport::writeFile(localIni(), "[Global]\r\nTotalVersion=1.0.0.0\r\n");
  }

  UpdateMachine& m() { return *machine_; }
  std::string localIni() { return m().productFolder() + kDescriptor; }
  // With no path this yields "VERSION/", the release folder itself, as passed to --release and
  // treeOf.
  std::string release(const std::string& version, const std::string& path = "") {
    return releases_.file(version + "/" + path);
  }
  void put(const std::string& version, const std::string& path, const std::string& bytes) {
    // Parent folders are created first, so nested release paths such as maps/first/level1.map can
    // be written.
    fs::create_directories(fs::path(release(version, path)).parent_path());
    testsupport::writeFile(release(version, path), bytes);
  }

  ProgramRun publish(const std::string& version, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{"publish",
                                  "--release",
                                  release(version),
                                  "--out",
                                  m().webRoot(),
                                  "--name",
                                  kDescriptor,
                                  "--base-url",
                                  m().site().url(""),
                                  "--version",
                                  version,
                                  "--sign",
                                  keys_.file("publisher.key")};
    // Extra options go after --sign, e.g. --register and --previous.
    args.insert(args.end(), more.begin(), more.end());
    return testsupport::runKwoadm(args);
  }

  // Arguments are the local ini, the descriptor's URL and mode "0"; every update in this file goes
  // through here.
  ScriptRun update() { return m().runScript("update.js", {localIni(), m().site().url(kDescriptor), "0"}); }

  std::unique_ptr<UpdateMachine> machine_;
  testsupport::TempDir keys_, releases_;
};

TEST_F(PublishThenUpdate, TwoReleasesInstallExactlyWhatWasPublished) {
  const std::string v1 = "1.0.0.1", v2 = "1.0.0.2";
  put(v1, "game.dat", "game data 1.0.0.1\r\n");
  // The explicit length keeps the embedded bytes: "first level" is 11 characters plus \0, \x01,
  // \x02 makes 14, where the plain literal would stop at the NUL.
  put(v1, "maps/first/level1.map", std::string("first level\0\x01\x02", 14));
  put(v1, "说明.txt", "read me");
  // plugin.so is a copy of the regserver fixture, so each registration of it adds one "register"
  // line to m().registrations().
  put(v1, "plugin.so", readFile(KWO_REGSERVER_PATH));
  ProgramRun first = publish(v1, {"--register", "plugin.so"});
  ASSERT_EQ(first.exitCode, 0) << first.err;

  ScriptRun one = update();
  // Exit code 1 goes with the completed status checked below.
  ASSERT_EQ(one.exitCode, 1) << describe(one);
  EXPECT_EQ(one.linesOf("offered "), Lines{v1});
  EXPECT_EQ(one.linesOf("status "), Lines{"升级完成"});
  // Byte-for-byte equality, including the non-ASCII file name and the binary map.
  EXPECT_EQ(treeOf(m().productFolder(), kDescriptor), treeOf(release(v1)));
  EXPECT_EQ(platform::ini::readString(localIni(), "Global", "TotalVersion"), v1);
  EXPECT_EQ(m().registrations(), "register\n");

  // The next release: one file changed, one added, the rest as it was.
  fs::copy(release(v1), release(v2), fs::copy_options::recursive);
  put(v2, "game.dat", "game data 1.0.0.2, longer than before\r\n");
  put(v2, "maps/second/level2.map", "second level");
  // --previous points at the v1 descriptor already published, so publish reports each file as
  // changed, new or unchanged, tab-separated with the version it carries; unchanged level1.map
  // keeps 1.0.0.1.
  ProgramRun second = publish(v2, {"--register", "plugin.so", "--previous", m().webRoot() + kDescriptor});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  EXPECT_NE(second.out.find("changed\tgame.dat\t1.0.0.2\t"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("new\tmaps/second/level2.map\t1.0.0.2\t"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("unchanged\tmaps/first/level1.map\t1.0.0.1\t"), std::string::npos) << second.out;

  // Requests are counted before the second run so only that run's lines are compared below.
  const std::size_t before = requestLines(m()).size();
  ScriptRun two = update();
  ASSERT_EQ(two.exitCode, 1) << describe(two);
  EXPECT_EQ(two.linesOf("offered "), Lines{v2});
  EXPECT_EQ(treeOf(m().productFolder(), kDescriptor), treeOf(release(v2)));
  // Only what changed was fetched, each descriptor with its signature (the query's, the run's).
  const Lines requests = requestLines(m());
  const Lines secondRun(requests.begin() + static_cast<long>(before), requests.end());
  EXPECT_EQ(secondRun, (Lines{"GET /" + kDescriptor + " HTTP/1.0", "GET /" + kDescriptor + ".sig HTTP/1.0",
                              "GET /" + kDescriptor + " HTTP/1.0", "GET /" + kDescriptor + ".sig HTTP/1.0",
                              "GET /game.dat_1.0.0.2.cab HTTP/1.0", "GET /level2.map_1.0.0.2.cab HTTP/1.0"}));
  // Still one line: plugin.so did not change, so it was not registered again.
  EXPECT_EQ(m().registrations(), "register\n");

  ScriptRun three = update();
  // Exit code 3 goes with the "no new version" status.
  ASSERT_EQ(three.exitCode, 3) << describe(three);
  EXPECT_EQ(three.linesOf("status "), Lines{"没有发现新版本."});
}

// The same page against a server whose descriptor was changed after it was signed: the query
// offers nothing and the run fails as if the server could not be reached.
TEST_F(PublishThenUpdate, ADescriptorChangedOnTheServerIsRefused) {
  put("1.0.0.1", "game.dat", "game data");
  ASSERT_EQ(publish("1.0.0.1").exitCode, 0);
  std::string text = readFile(m().webRoot() + kDescriptor);
  text.replace(text.find("TotalVersion=1.0.0.1"), 20, "TotalVersion=1.0.0.9");
  testsupport::writeFile(m().webRoot() + kDescriptor, text);

  ScriptRun run = update();
  // Exit code 0 here, with nothing offered and game.dat never written.
  ASSERT_EQ(run.exitCode, 0) << describe(run);
  EXPECT_EQ(run.linesOf("offered "), Lines{""});
  EXPECT_EQ(run.linesOf("query-status "), (Lines{"正在查询最新版本信息...", "连接服务器失败."}));
  EXPECT_EQ(run.linesOf("status "), (Lines{"连接服务器失败.", "升级失败."}));
  EXPECT_FALSE(testsupport::fileExists(m().productFolder() + "game.dat"));
  EXPECT_NE(m().traceText().find("拒绝描述文件" + m().site().url(kDescriptor) + ": 签名不符."), std::string::npos)
      << m().traceText();
  // The failure's telemetry tag "10" is waited for before the tags are compared, so exactly one
  // tag was sent.
  ASSERT_TRUE(m().waitForTelemetry("10"));
  EXPECT_EQ(m().telemetryTags(), Lines{"10"});
}

}  // namespace

}  // namespace kwoupgrade::test
