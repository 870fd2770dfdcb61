// Every scripting method of tovix.KwoUpgradeCtrl.1 as a page calls it through kwohost, against
// the built KwoUpgrade.ocx copied into a control folder and registered there: results and their
// script types, the events each call raises (and when), what reaches the telemetry port, and
// the exceptions a page gets for wrong calls. What the run does step by step is tested in
// tests/updatecontrol/engine and tests/integration/update; here each method is checked from the
// page's side, with what only the whole chain shows (the module's folder, processes, the wire).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/update_machine.h"

namespace kwoupgrade::test {

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::describe;
using testsupport::Module;
using testsupport::readFile;
using testsupport::ScriptRun;
using testsupport::UpdateMachine;
using testsupport::writeFile;
using Lines = std::vector<std::string>;

// The one value printed for NAME ("TYPE:VALUE" or "undefined"); "<missing>" when not printed
// exactly once.
std::string valueOf(const ScriptRun& r, const std::string& name) {
  Lines found = r.linesOf(name + " ");
  return found.size() == 1 ? found[0] : "<missing>";
}

long millisOf(const ScriptRun& r, const std::string& name) {
  Lines found = r.linesOf(name + "-ms ");
  return found.size() == 1 ? std::atol(found[0].c_str()) : -1;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The adapter addresses of this machine, worked out from /sys/class/net rather than through the
// code under test: the interfaces with six-byte addresses that are not loopback, in index
// order, as 12 lower-case hexadecimal digits.
Lines adapterAddresses() {
  std::vector<std::pair<int, std::string>> adapters;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator("/sys/class/net", failed)) {
    const std::string dir = entry.path().string() + "/";
    if (trimmed(readFile(dir + "addr_len")) != "6") continue;
    if (std::strtoul(trimmed(readFile(dir + "flags")).c_str(), nullptr, 16) & IFF_LOOPBACK) continue;
    std::string address;
    for (char c : trimmed(readFile(dir + "address")))
      if (c != ':') address += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    adapters.push_back({std::atoi(readFile(dir + "ifindex").c_str()), address});
  }
  std::sort(adapters.begin(), adapters.end());
  Lines addresses;
  for (const auto& adapter : adapters) addresses.push_back(adapter.second);
  return addresses;
}

// The placeholders of virtual and dial-up adapters that never identify a machine.
bool isPlaceholderAddress(const std::string& address) {
  const Lines excluded{"005056c00001", "005056c00008", "000000000000", "0250f23d0001", "005345000000", "101111111111"};
  return std::find(excluded.begin(), excluded.end(), address) != excluded.end();
}

// The first real adapter's address, or "" when there is none.
std::string firstRealAdapter() {
  for (const std::string& address : adapterAddresses())
    if (!isPlaceholderAddress(address)) return address;
  return "";
}

// What GetMacID gives: the first real adapter, the last adapter when all are placeholders, ""
// without adapters.
std::string expectedMacId() {
  const Lines all = adapterAddresses();
  const std::string real = firstRealAdapter();
  return !real.empty() || all.empty() ? real : all.back();
}

// Whether this machine has a disk that GetHDID would ask (an sd disk or a SCSI disk at the
// addresses it walks). Virtual machines' virtio disks are neither.
bool hasIdentifiableDisk() {
  for (char d = 'a'; d <= 'd'; ++d)
    if (fs::exists(std::string("/dev/sd") + d)) return true;
  for (const char* address : {"0:0:0:0", "0:0:1:0", "1:0:0:0", "1:0:1:0"})
    if (fs::exists(std::string("/sys/class/scsi_disk/") + address)) return true;
  return false;
}

class MethodsThroughKwohost : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<UpdateMachine>();
    if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
    ASSERT_TRUE(machine_->ready()) << machine_->error();
  }

  UpdateMachine& m() { return *machine_; }

  std::unique_ptr<UpdateMachine> machine_;
};

TEST_F(MethodsThroughKwohost, EachMethodAnswersThePageAsDocumented) {
  ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=2.0.0.0"}, {Module{"game.dat", "2.0.0.0", "game\r\n"}}));
  const std::string localIni = m().productFolder() + "game_update.ini";
  const std::string url = m().site().url("game_update.ini");
  const std::string refusedUrl = "http://refused.example/game_update.ini";
  const std::string baseIni = m().controlFolder() + "veltra_base_update.ini";
  const std::string otherIni = m().productFolder() + "other.ini";

  // Without the base descriptor the base version is empty.
  ScriptRun noBase = m().runScript("one_call.js", {"GetLocalBaseVersion"}, std::chrono::seconds(30));
  ASSERT_EQ(noBase.exitCode, 0) << describe(noBase);
  EXPECT_EQ(valueOf(noBase, "GetLocalBaseVersion"), "string:");

  writeFile(baseIni, "[Global]\r\nTotalVersion=1.2.3.4\r\n[Config]\r\nInstallName=BaseSetup\r\n");
  writeFile(otherIni, "[Global]\r\nTotalVersion=5.0.0.0\r\n[Config]\r\nInstallName=OtherSetup\r\n");

  ScriptRun r = m().runScript("methods.js", {localIni, url, refusedUrl, otherIni}, std::chrono::seconds(60));
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  ASSERT_TRUE(r.err.empty()) << describe(r);

  // Cancel with no run returns without waiting for a worker (its wait for one is 1000 ms).
  EXPECT_EQ(valueOf(r, "Cancel"), "undefined");
  EXPECT_LT(millisOf(r, "Cancel"), 900) << r.out;
  // A refused URL: false, a trace line, nothing fetched (the site's log below).
  EXPECT_EQ(valueOf(r, "Update"), "boolean:false");
  EXPECT_NE(m().traceText().find("url '" + refusedUrl + "' not allow."), std::string::npos) << m().traceText();

  // CheckNewVersion raises its two statuses while the call runs, then returns the version.
  EXPECT_EQ(valueOf(r, "CheckNewVersion"), "string:2.0.0.0");
  EXPECT_EQ(valueOf(r, "CheckNewVersion#mode0"), "string:2.0.0.0");
  const Lines statuses{"SendStatus 正在查询最新版本信息... during", "SendStatus 查询最新版本信息成功 during",
                       "SendStatus 正在查询最新版本信息... during", "SendStatus 查询最新版本信息成功 during"};
  EXPECT_EQ(r.linesOf("event "), statuses) << "only the queries raise events, each inside its call";
  EXPECT_EQ(r.linesOf("late-events "), Lines{"0"});

  EXPECT_EQ(valueOf(r, "UpdateLocal"), "number:0");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(valueOf(r, "RegisterReplaceFile#" + std::to_string(i)), "number:0") << i;

  EXPECT_EQ(valueOf(r, "SendLog"), "number:1");
  EXPECT_EQ(valueOf(r, "SendLog#again"), "number:1");
  EXPECT_EQ(valueOf(r, "SendLog#other"), "number:1");

  const std::string mac = expectedMacId();
  EXPECT_EQ(valueOf(r, "GetMacID"), "string:" + mac);
  if (!hasIdentifiableDisk()) EXPECT_EQ(valueOf(r, "GetHDID"), "string:");
  else EXPECT_EQ(valueOf(r, "GetHDID").rfind("string:", 0), 0u) << "a disk that answers: any text";

  // In mode 0 KillZovAviv does not wait for its guard: its own pause of 500 ms only, far from
  // the ten one-second retries of the other modes.
  EXPECT_EQ(valueOf(r, "KillZovAviv"), "boolean:true");
  EXPECT_LT(millisOf(r, "KillZovAviv"), 5000) << r.out;
  EXPECT_NE(m().traceText().find("KillZovAviv succeed"), std::string::npos) << m().traceText();

  EXPECT_EQ(valueOf(r, "GetLocalBaseVersion"), "string:1.2.3.4");
  EXPECT_EQ(valueOf(r, "SetParentFullPathName"), "undefined");
  EXPECT_EQ(valueOf(r, "GetLocalBaseVersion#after-parent"), "string:1.2.3.4");
  // Headless, the about box is not shown and the call returns at once.
  EXPECT_EQ(valueOf(r, "AboutBox"), "undefined");
  EXPECT_LT(millisOf(r, "AboutBox"), 5000) << r.out;
  EXPECT_NE(m().traceText().find("AboutBox: no display."), std::string::npos) << m().traceText();

  // Wrong calls are exceptions the page catches; the control still answers afterwards.
  const std::vector<std::pair<std::string, std::string>> wrong{
      {"UpdateLocal()", "DISP_E_BADPARAMCOUNT"},
      {"Update(1 argument)", "DISP_E_BADPARAMCOUNT"},
      {"GetMacID(1 argument)", "DISP_E_BADPARAMCOUNT"},
      {"Cancel(2 arguments)", "DISP_E_BADPARAMCOUNT"},
      {"CheckNewVersion(mode as a word)", "DISP_E_TYPEMISMATCH"},
      {"Update(mode beyond 16 bits)", "DISP_E_OVERFLOW"},
      {"SendLog(a function)", "TypeError"},
      {"SendLog(an array)", "TypeError"},
      {"NoSuchMethod()", "DISP_E_UNKNOWNNAME"},
  };
  const Lines wrongLines = r.linesOf("wrong ");
  ASSERT_EQ(wrongLines.size(), wrong.size()) << r.out;
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    const std::string& line = wrongLines[i];
    EXPECT_EQ(line.rfind(wrong[i].first + " threw ", 0), 0u) << line;
    EXPECT_NE(line.find(wrong[i].second), std::string::npos) << line;
  }
  EXPECT_EQ(valueOf(r, "GetLocalBaseVersion#after-wrong"), "string:1.2.3.4");

  // No run was started: the server saw the queries' descriptor requests only.
  EXPECT_EQ(m().site().requests(), "GET /game_update.ini HTTP/1.0\nGET /game_update.ini HTTP/1.0\n");

  // SendLog: the base product's install record once (the second call for the same file sends
  // nothing), then the other product's. Loopback datagrams arrive in the order they were sent.
  const std::string controlVersion = "3.0.2.61";
  auto isInstallRecord = [](const Lines& f) {
    return f.size() == 8 && f[0] == "VeltraUpdate" && f[1].rfind("upgradeinfo#", 0) != 0 && f[2] == "0";
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::vector<Lines> records;
  for (;;) {
    records.clear();
    for (const Lines& f : m().datagrams())
      if (isInstallRecord(f)) records.push_back(f);
    if (records.size() >= 2 || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(records.size(), 2u) << testing::PrintToString(m().datagrams());
  EXPECT_EQ(records[0], (Lines{"VeltraUpdate", "BaseSetup", "0", "1.2.3.4", controlVersion, records[0][5],
                               "BaseSetup", firstRealAdapter().empty() ? "############" : firstRealAdapter()}));
  EXPECT_EQ(records[1][1], "OtherSetup");
  EXPECT_EQ(records[1][3], "5.0.0.0");
  // The once-only marks are in the product INI files.
  EXPECT_EQ(platform::ini::readString(baseIni, "Config", "mini"), "run");
  EXPECT_EQ(platform::ini::readString(otherIni, "Config", "mini"), "run");
  EXPECT_TRUE(m().telemetry().empty()) << "no upgrade-information record without a run";
}

TEST_F(MethodsThroughKwohost, KillZovAvivEndsTheMediaCenterProgramsOfTheControlFolderOnly) {
  ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=2.0.0.0"}, {Module{"game.dat", "2.0.0.0", "game\r\n"}}));
  // Copies of the fixture under the two names beside the control, and one elsewhere.
  std::vector<std::unique_ptr<ChildProcess>> programs;
  const Lines paths{m().controlFolder() + "VeltraMediaCenter.exe", m().controlFolder() + "MediaCenter.exe",
                    m().productFolder() + "VeltraMediaCenter.exe"};
  for (const std::string& path : paths) {
    fs::copy_file(KWO_MEDIACENTER_PATH, path);
    ::chmod(path.c_str(), 0755);
    programs.push_back(std::make_unique<ChildProcess>(Lines{path, "60"}, "/dev/null", "/dev/null"));
    ASSERT_TRUE(programs.back()->started()) << path;
  }
  // Each runs its own file before the page asks (the kill loop finds programs by their file).
  for (std::size_t i = 0; i < programs.size(); ++i) {
    const std::string exe = "/proc/" + std::to_string(programs[i]->pid()) + "/exe";
    std::error_code unreadable;
    for (int tries = 0; tries < 500 && fs::read_symlink(exe, unreadable).string() != paths[i]; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ScriptRun r = m().runScript("kill_media.js", {m().productFolder() + "game_update.ini", m().site().url("game_update.ini")},
                              std::chrono::seconds(30));
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  EXPECT_EQ(valueOf(r, "CheckNewVersion"), "string:2.0.0.0");
  EXPECT_EQ(valueOf(r, "KillZovAviv"), "boolean:true");
  ASSERT_TRUE(programs[0]->wait(std::chrono::seconds(5))) << "VeltraMediaCenter.exe beside the control still runs\n"
                                                          << m().traceText();
  ASSERT_TRUE(programs[1]->wait(std::chrono::seconds(5))) << "MediaCenter.exe beside the control still runs";
  EXPECT_EQ(programs[0]->exitCode(), 128 + SIGKILL);
  EXPECT_EQ(programs[1]->exitCode(), 128 + SIGKILL);
  EXPECT_FALSE(programs[2]->ended()) << "a program of the same name elsewhere is left alone";
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("kill succeed"), std::string::npos) << trace;
  EXPECT_NE(trace.find("KillZovAviv succeed"), std::string::npos) << trace;
}

TEST_F(MethodsThroughKwohost, UpdateLocalExNamesTheDescriptorThatLaterUpdateLocalCallsApply) {
  // The local descriptor's name differs from the URL's last segment, so UpdateLocal(url) alone
  // looks for another product's records.
  const std::string url = m().site().url("tool_update.ini");
  const std::string localIni = m().productFolder() + "game.ini";
  const std::string engine = m().productFolder() + "engine.dat";
  auto product = [](const std::string& version) {
    Module engine{"engine.dat", version, "engine " + version + "\r\n"};
    engine.type = 1;
    return std::vector<Module>{engine};
  };
  ASSERT_TRUE(m().writeDescriptor("tool_update.ini", {"TotalVersion=1.0.0.0"}, product("1.0.0.0")));
  ScriptRun installed = m().runScript("update.js", {localIni, url, "0"});
  ASSERT_EQ(installed.exitCode, 1) << describe(installed);

  // A run while another process holds engine.dat records the installation for later.
  auto holder = std::make_unique<testsupport::ForkedChild>([&] { return ::open(engine.c_str(), O_RDONLY) >= 0; });
  ASSERT_TRUE(holder->ready());
  ASSERT_TRUE(m().writeDescriptor("tool_update.ini", {"TotalVersion=2.0.0.0"}, product("2.0.0.0")));
  ScriptRun recorded = m().runScript("update.js", {localIni, url, "0"});
  ASSERT_EQ(recorded.exitCode, 2) << describe(recorded);
  ASSERT_TRUE(UpdateMachine::registryKeyExists("Software\\Firmco\\LocalUpdate\\game.ini"));

  auto page = m().startScript("update_local_ex.js", {url, localIni}, "page");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readFile(m().root() + "page.out").find("waiting") == std::string::npos && !page->ended() &&
         std::chrono::steady_clock::now() < deadline)
    page->wait(std::chrono::milliseconds(20));
  ScriptRun early{-1, false, readFile(m().root() + "page.out"), readFile(m().root() + "page.err")};
  ASSERT_NE(early.out.find("waiting"), std::string::npos) << describe(early);
  // Nothing under the URL's name; the named descriptor's file is still held.
  EXPECT_EQ(early.linesOf("UpdateLocal#before "), Lines{"0"});
  EXPECT_EQ(early.linesOf("UpdateLocalEx "), Lines{"0"});
  EXPECT_EQ(readFile(engine), "engine 1.0.0.0\r\n");

  holder->exitNormally();
  writeFile(m().controlFolder() + "veltra_base_update.ini", "[Global]\r\nTotalVersion=1.0.0.0\r\n");
  ASSERT_TRUE(page->wait(std::chrono::seconds(25)));
  ScriptRun done{page->exitCode(), false, readFile(m().root() + "page.out"), readFile(m().root() + "page.err")};
  ASSERT_EQ(done.exitCode, 0) << describe(done);
  EXPECT_EQ(done.linesOf("UpdateLocal "), Lines{"1"});
  EXPECT_EQ(readFile(engine), "engine 2.0.0.0\r\n");
  EXPECT_EQ(platform::ini::readString(localIni, "Global", "TotalVersion"), "2.0.0.0");
  EXPECT_FALSE(fs::exists(m().controlFolder() + "tool_update.ini")) << "nothing written under the URL's name";
  EXPECT_FALSE(UpdateMachine::registryKeyExists("Software\\Firmco\\LocalUpdate\\game.ini"));
}

TEST_F(MethodsThroughKwohost, EveryEventOfARealRunReachesThePage) {
  // A product that also carries a new file of the outside upgrader, whose old one is in place:
  // the control never replaces it but hands it to the page (UpdateSelf, in any mode but 2).
  const std::string url = m().site().url("game_update.ini");
  const std::string localIni = m().productFolder() + "game_update.ini";
  const std::string upgrader = m().controlFolder() + "IbxUpgrade.exe";
  writeFile(upgrader, "upgrader 1.0.0.0\r\n");
  Module game{"game.dat", "2.0.0.0", "game 2.0.0.0\r\n"};
  game.type = 1;
  ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=2.0.0.0"},
                                  {game, Module{"IbxUpgrade.exe", "2.0.0.0", "upgrader 2.0.0.0\r\n"}}));

  ScriptRun r = m().runScript("update.js", {localIni, url, "0"});
  ASSERT_EQ(r.exitCode, 1) << describe(r);
  const std::string staged = m().controlFolder() + "MyTemp/game_update/IbxUpgrade.exe";
  // In the order the run raises them: progress at the end of each module, the upgrader's file
  // during the install step, then the final status and the result (mode 0).
  const Lines progress = r.linesOf("DownloadProgress ");
  for (const char* key : {"game.dat", "IbxUpgrade.exe"})
    EXPECT_NE(std::find(progress.begin(), progress.end(), std::string("100 ") + key), progress.end()) << r.out;
  EXPECT_EQ(r.linesOf("UpdateSelf "), Lines{staged + "|" + upgrader});
  EXPECT_EQ(r.linesOf("SendStatus "), Lines{"升级完成"});
  EXPECT_EQ(r.linesOf("UpdateResult "), Lines{"1"});
  const std::size_t self = r.out.find("UpdateSelf "), status = r.out.find("SendStatus "),
                    result = r.out.find("UpdateResult "), lastProgress = r.out.rfind("DownloadProgress ");
  EXPECT_TRUE(lastProgress < self && self < status && status < result) << r.out;
  EXPECT_NE(m().traceText().find("from " + staged + " to " + upgrader), std::string::npos) << m().traceText();

  // The page's handler got the paths; the files themselves stay as they were.
  EXPECT_EQ(readFile(upgrader), "upgrader 1.0.0.0\r\n");
  EXPECT_EQ(readFile(staged), "upgrader 2.0.0.0\r\n");
  EXPECT_EQ(readFile(m().productFolder() + "game.dat"), game.content);
}

}  // namespace

}  // namespace kwoupgrade::test
