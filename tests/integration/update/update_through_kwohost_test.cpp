// The update control end to end, as a page drives it: the built KwoUpgrade.ocx copied into a
// control folder and registered there with kwoadm, kwohost running the scripts in scripts/,
// the product served by nginx on port 80 of a loopback address, the telemetry received by
// `kwoadm listen`. Every child is bounded in time. What the engine does step by step is
// tested in tests/updatecontrol/engine/run; these tests check what only the whole chain shows:
// the module's folder as the control folder, its configuration file, the session guard across
// processes, events reaching a script, the registry store shared by processes, files in use by
// another process, and the datagrams on the wire.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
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

using testsupport::describe;
using testsupport::fileExists;
using testsupport::Module;
using testsupport::readFile;
using testsupport::ScriptRun;
using testsupport::UpdateMachine;
using Lines = std::vector<std::string>;

// Registry keys of a product's records (HKEY_LOCAL_MACHINE).
std::string localUpdateKey(const std::string& descriptor) { return "Software\\Firmco\\LocalUpdate\\" + descriptor; }
std::string versionKey(const std::string& descriptor) { return "Software\\Firmco\\version\\" + descriptor; }
std::string registerKey(const std::string& descriptor) { return "Software\\Firmco\\RegisterFile\\" + descriptor; }

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class UpdateThroughKwohost : public ::testing::Test {
 protected:
  void SetUp() override { NewMachine(); }

  // A fresh machine (the one before is gone first, so the environment is restored in order).
  void NewMachine() {
    machine_.reset();
    machine_ = std::make_unique<UpdateMachine>();
    if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
    ASSERT_TRUE(machine_->ready()) << machine_->error();
  }

  UpdateMachine& m() { return *machine_; }

  std::unique_ptr<UpdateMachine> machine_;
};

TEST_F(UpdateThroughKwohost, FreshInstallThenNothingNewer) {
  const std::string plugin = readFile(KWO_REGSERVER_PATH);
  ASSERT_FALSE(plugin.empty());
  const std::string icon = "icon bytes";
  Module data{"game.dat", "2.0.0.0", "game data 2.0\r\n"};
  data.type = 1;
  data.extraMembers = {{"game.ico", icon}};
  Module map{"level1.map", "2.0.0.0", "first level 2.0\r\n"};
  map.type = 1;
  map.subPath = "maps/first";
  Module server{"plugin.so", "2.0.0.0", plugin};
  server.reg = 1;
  ASSERT_TRUE(m().writeDescriptor("game_update.ini",
                                  {"TotalVersion=2.0.0.0", "shortcutURL=" + m().site().url(""), "shortcutName=Game",
                                   "shortcutIcon=game.ico"},
                                  {data, map, server}));
  const std::string localIni = m().productFolder() + "game_update.ini";
  const std::string url = m().site().url("game_update.ini");

  ScriptRun first = m().runScript("update.js", {localIni, url, "0"});
  ASSERT_EQ(first.exitCode, 1) << describe(first);
  EXPECT_EQ(first.linesOf("query-status "), (Lines{"正在查询最新版本信息...", "查询最新版本信息成功"}));
  EXPECT_EQ(first.linesOf("offered "), Lines{"2.0.0.0"});
  EXPECT_EQ(first.linesOf("update "), Lines{"true"});
  EXPECT_EQ(first.linesOf("status "), Lines{"升级完成"});
  EXPECT_EQ(first.linesOf("result "), Lines{"1"});
  const Lines progress = first.linesOf("progress ");
  for (const char* key : {"game.dat", "level1.map", "plugin.so"})
    EXPECT_TRUE(contains(progress, std::string("100 ") + key)) << key << "\n" << first.out;
  EXPECT_TRUE(first.linesOf("progress -1").empty()) << first.out;

  // Type 1 below the local descriptor's folder, with its SubPath; Type 0 in the folder of the
  // copied module; the cabinet's extra member (the icon) moved into the control folder.
  EXPECT_EQ(readFile(m().productFolder() + "game.dat"), data.content);
  EXPECT_EQ(readFile(m().productFolder() + "maps/first/level1.map"), map.content);
  EXPECT_EQ(readFile(m().controlFolder() + "plugin.so"), plugin);
  EXPECT_EQ(readFile(m().controlFolder() + "game.ico"), icon);
  EXPECT_FALSE(fileExists(m().controlFolder() + "MyTemp/game_update/game.dat"));
  // The component file was registered once it was in place, and the records are gone.
  EXPECT_EQ(m().registrations(), "register\n");
  for (const std::string& key : {localUpdateKey("game_update.ini"), versionKey("game_update.ini"),
                                 registerKey("game_update.ini")})
    EXPECT_FALSE(UpdateMachine::registryKeyExists(key)) << key;
  EXPECT_EQ(platform::ini::readString(localIni, "Global", "TotalVersion"), "2.0.0.0");
  for (const char* key : {"game.dat", "level1.map", "plugin.so"})
    EXPECT_EQ(platform::ini::readString(localIni, "File", key), "2.0.0.0") << key;
  const std::string shortcut = readFile(m().desktopFolder() + "Game.url");
  EXPECT_NE(shortcut.find("URL=" + m().site().url("") + "\r\n"), std::string::npos) << shortcut;
  EXPECT_NE(shortcut.find("IconFile=" + m().controlFolder() + "game.ico\r\n"), std::string::npos) << shortcut;
  // The trace goes to the file beside the host program.
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("更新开始 local=" + localIni + "; remote=" + url + "; mode=0..."), std::string::npos) << trace;
  EXPECT_NE(trace.find("更新结束..."), std::string::npos) << trace;

  // The datagrams: the run's start, the update's start with the offered version, and the
  // applied product version (sent from the log thread). Field 4 is the version block of the
  // copied module.
  ASSERT_TRUE(m().waitForTelemetry("0")) << testing::PrintToString(m().telemetryTags());
  auto records = m().telemetry();
  ASSERT_EQ(m().telemetryTags(), (Lines{"10", "1", "0"}));
  EXPECT_EQ(records[0].productVersion, "0");  // nothing installed yet
  EXPECT_EQ(records[0].extra, "");
  EXPECT_EQ(records[1].extra, "2.0.0.0");
  EXPECT_EQ(records[2].extra, "2.0.0.0");
  for (const auto& r : records) {
    EXPECT_EQ(r.controlVersion, "3.0.2.61") << r.tag;
    EXPECT_EQ(r.installName, "Unknow") << r.tag;
  }

  ScriptRun second = m().runScript("update.js", {localIni, url, "0"});
  ASSERT_EQ(second.exitCode, 3) << describe(second);
  EXPECT_EQ(second.linesOf("offered "), Lines{"2.0.0.0"});
  EXPECT_EQ(second.linesOf("status "), Lines{"没有发现新版本."});
  EXPECT_EQ(second.linesOf("result "), Lines{"3"});
  EXPECT_TRUE(second.linesOf("progress ").empty()) << second.out;
  EXPECT_EQ(m().registrations(), "register\n");
  ASSERT_TRUE(m().waitForTelemetry("10", 2));
  EXPECT_EQ(m().telemetryTags(), (Lines{"10", "1", "0", "10"}));
  EXPECT_EQ(m().telemetry()[3].productVersion, "2.0.0.0");
}

TEST_F(UpdateThroughKwohost, UrlOutsideTheAllowListIsRefusedAndKeepsTheGuardUntilCancel) {
  struct Case {
    const char* what;
    std::string url;
  };
  for (int row = 0; row < 2; ++row) {
    if (row > 0) NewMachine();
    if (HasFatalFailure() || IsSkipped()) return;
    ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=1.0.0.1"}, {Module{"game.dat", "1.0.0.1", "game\r\n"}}));
    const std::string host = m().site().address();
    // The first is served all the same (the server is on port 80), the second has no server.
    const Case c = row == 0 ? Case{"a port after an allowed host", "http://" + host + ":80/game_update.ini"}
                            : Case{"a loopback host the list does not name", "http://127.0.0.1/game_update.ini"};
    SCOPED_TRACE(c.what);
    const std::string localIni = m().productFolder() + "game_update.ini";

    ScriptRun r = m().runScript("refused.js", {localIni, c.url, m().site().url("game_update.ini")});
    ASSERT_EQ(r.exitCode, 1) << describe(r);
    EXPECT_EQ(r.linesOf("refused "), Lines{"false"});
    EXPECT_EQ(r.linesOf("again "), Lines{"false"});
    EXPECT_EQ(r.linesOf("after-cancel "), Lines{"true"});
    EXPECT_EQ(r.linesOf("result "), Lines{"1"});
    EXPECT_NE(m().traceText().find("url '" + c.url + "' not allow."), std::string::npos) << m().traceText();
    // Only the allowed URL was fetched and only its run reported.
    EXPECT_EQ(m().site().requests(), "GET /game_update.ini HTTP/1.0\nGET /game.dat.cab HTTP/1.0\n");
    ASSERT_TRUE(m().waitForTelemetry("0"));
    EXPECT_EQ(m().telemetryTags(), (Lines{"10", "1", "0"}));
  }
}

TEST_F(UpdateThroughKwohost, TwoProcessesRacingUpdateStartOneRun) {
  // The winner's run lasts a few seconds (a module served slowly), so it is still running
  // when the other page calls.
  Module slow{"media.pak", "1.0.0.1", std::string(1 << 20, 'm')};
  slow.slow = true;
  ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=1.0.0.1"}, {slow}));
  const std::string localIni = m().productFolder() + "game_update.ini";
  const std::string url = m().site().url("game_update.ini");
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const std::string startAt = std::to_string((now + std::chrono::seconds(4)).count());

  auto a = m().startScript("race.js", {localIni, url, startAt}, "a");
  auto b = m().startScript("race.js", {localIni, url, startAt}, "b");
  ASSERT_TRUE(a->started() && b->started());
  ASSERT_TRUE(a->wait(std::chrono::seconds(90)));
  ASSERT_TRUE(b->wait(std::chrono::seconds(90)));
  ScriptRun ra{a->exitCode(), false, readFile(m().root() + "a.out"), readFile(m().root() + "a.err")};
  ScriptRun rb{b->exitCode(), false, readFile(m().root() + "b.out"), readFile(m().root() + "b.err")};
  ASSERT_EQ(ra.exitCode, 0) << describe(ra);
  ASSERT_EQ(rb.exitCode, 0) << describe(rb);

  const Lines started{ra.linesOf("update ").empty() ? "" : ra.linesOf("update ")[0],
                      rb.linesOf("update ").empty() ? "" : rb.linesOf("update ")[0]};
  ASSERT_TRUE(started == (Lines{"true", "false"}) || started == (Lines{"false", "true"}))
      << describe(ra) << describe(rb);
  const ScriptRun& winner = started[0] == "true" ? ra : rb;
  const ScriptRun& loser = started[0] == "true" ? rb : ra;
  EXPECT_EQ(winner.linesOf("result "), Lines{"1"});
  EXPECT_TRUE(loser.linesOf("result ").empty());
  EXPECT_EQ(readFile(m().controlFolder() + "media.pak"), slow.content);
  // One run, one start record.
  ASSERT_TRUE(m().waitForTelemetry("0"));
  EXPECT_EQ(m().telemetryTags(), (Lines{"10", "1", "0"}));
}

TEST_F(UpdateThroughKwohost, CancelDuringALargeDownloadEndsTheRunAtOnce) {
  // 16 MiB at 256 KiB/s would take a minute; the script is given 45 seconds in all.
  Module small{"game.dat", "1.0.0.1", "game\r\n"};
  Module big{"big.pak", "1.0.0.1", std::string(16 << 20, 'b')};
  big.slow = true;
  big.type = 1;
  ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=1.0.0.1"}, {small, big}));
  const std::string localIni = m().productFolder() + "game_update.ini";

  ScriptRun r = m().runScript("cancel.js", {localIni, m().site().url("game_update.ini"), "big.pak"},
                              std::chrono::seconds(45));
  ASSERT_EQ(r.exitCode, 0) << describe(r);
  EXPECT_EQ(r.linesOf("cancelled").size(), 1u) << r.out;
  EXPECT_EQ(r.linesOf("events-after-cancel "), Lines{"0"}) << r.out;

  // Nothing was recorded or installed; the module fetched before stays staged.
  EXPECT_FALSE(fileExists(m().productFolder() + "big.pak"));
  EXPECT_FALSE(fileExists(m().controlFolder() + "game.dat"));
  EXPECT_TRUE(fileExists(m().controlFolder() + "MyTemp/game_update/game.dat"));
  EXPECT_FALSE(UpdateMachine::registryKeyExists(localUpdateKey("game_update.ini")));
  EXPECT_FALSE(UpdateMachine::registryKeyExists(versionKey("game_update.ini")));
  // The stopped run reported nothing more: no failed-module record after the abort.
  ASSERT_TRUE(m().waitForTelemetry("1"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(m().telemetryTags(), (Lines{"10", "1"}));
}

TEST_F(UpdateThroughKwohost, TargetInUseWaitsForUpdateLocalAfterItsHolderEnds) {
  // No local descriptor is given: it is the control folder's file named like the URL, which a
  // later page's UpdateLocal(url) finds again.
  const std::string url = m().site().url("tool_update.ini");
  const std::string engine = m().controlFolder() + "engine.dat";
  const std::string data = m().controlFolder() + "data/data.dat";
  const std::string localIni = m().controlFolder() + "tool_update.ini";
  auto product = [](const std::string& version) {
    Module a{"engine.dat", version, "engine " + version + "\r\n"};
    Module b{"data.dat", version, "data " + version + "\r\n"};
    b.subPath = "data";
    return std::vector<Module>{a, b};
  };
  ASSERT_TRUE(m().writeDescriptor("tool_update.ini", {"TotalVersion=1.0.0.0"}, product("1.0.0.0")));
  ScriptRun installed = m().runScript("update.js", {"", url, "0"});
  ASSERT_EQ(installed.exitCode, 1) << describe(installed);
  ASSERT_EQ(readFile(engine), "engine 1.0.0.0\r\n");

  // Another process keeps the installed engine.dat open.
  auto holder = std::make_unique<testsupport::ForkedChild>([&] { return ::open(engine.c_str(), O_RDONLY) >= 0; });
  ASSERT_TRUE(holder->ready());
  ASSERT_TRUE(m().writeDescriptor("tool_update.ini", {"TotalVersion=2.0.0.0"}, product("2.0.0.0")));
  ScriptRun blocked = m().runScript("update.js", {"", url, "0"});
  ASSERT_EQ(blocked.exitCode, 2) << describe(blocked);
  EXPECT_EQ(blocked.linesOf("status "), Lines{"升级成功,但是需要重启程序才能生效"});
  EXPECT_EQ(blocked.linesOf("result "), Lines{"2"});
  EXPECT_NE(m().traceText().find("Open Failed " + engine), std::string::npos) << m().traceText();
  // All or nothing: the free target is not replaced either; both wait in the records.
  EXPECT_EQ(readFile(engine), "engine 1.0.0.0\r\n");
  EXPECT_EQ(readFile(data), "data 1.0.0.0\r\n");
  const auto records = UpdateMachine::registryValueNames(localUpdateKey("tool_update.ini"));
  EXPECT_TRUE(contains(records, engine) && contains(records, data)) << testing::PrintToString(records);
  EXPECT_EQ(platform::ini::readString(localIni, "Global", "TotalVersion"), "1.0.0.0");

  // A page applying the records while the file is still held changes nothing.
  ScriptRun early = m().runScript("update_local.js", {url});
  ASSERT_EQ(early.exitCode, 0) << describe(early);
  EXPECT_EQ(early.linesOf("UpdateLocal "), Lines{"0"});
  EXPECT_EQ(readFile(engine), "engine 1.0.0.0\r\n");
  EXPECT_TRUE(UpdateMachine::registryKeyExists(localUpdateKey("tool_update.ini")));
  ASSERT_TRUE(m().waitForTelemetry("7-" + engine));

  holder->exitNormally();
  ScriptRun applied = m().runScript("update_local.js", {url});
  ASSERT_EQ(applied.exitCode, 0) << describe(applied);
  EXPECT_EQ(applied.linesOf("UpdateLocal "), Lines{"1"});
  EXPECT_EQ(readFile(engine), "engine 2.0.0.0\r\n");
  EXPECT_EQ(readFile(data), "data 2.0.0.0\r\n");
  EXPECT_EQ(platform::ini::readString(localIni, "Global", "TotalVersion"), "2.0.0.0");
  EXPECT_EQ(platform::ini::readString(localIni, "File", "engine.dat"), "2.0.0.0");
  for (const std::string& key : {localUpdateKey("tool_update.ini"), versionKey("tool_update.ini")})
    EXPECT_FALSE(UpdateMachine::registryKeyExists(key)) << key;
  ASSERT_TRUE(m().waitForTelemetry("0", 2));
  EXPECT_EQ(m().telemetry().back().extra, "2.0.0.0");
}

}  // namespace

}  // namespace kwoupgrade::test
