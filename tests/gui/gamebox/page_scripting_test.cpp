// Pages inside the game box script the update control: the real plumo with its web-process
// extension, the real KwoUpgrade.ocx registered in a registry store of the test's own, the
// product served by nginx on port 80 of a loopback address (UpdateMachine), and portal pages
// that tell the test what they saw by one request "/report?<lines>" to their own server.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "gamebox/core/script_call.h"
#include "platform/ini/ini.h"
#include "platform/process/processes.h"
#include "platform/text/text.h"
#include "plumo_fixture.h"
#include "support/update_machine.h"

namespace plumo::test {
namespace {

using testsupport::Module;
using testsupport::UpdateMachine;
using Lines = std::vector<std::string>;

constexpr const char* kProgId = "tovix.KwoUpgradeCtrl.1";
constexpr const char* kClsid = "9B27C20D-1414-49A2-84C6-14AD5F3C779A";

// What every test page has: `note(line)` collects, `report()` sends what was collected.
constexpr const char* kReporting =
    "<script>var lines = [];"
    "function note(line) { lines.push(String(line)); }"
    "function report() { fetch('/report?' + encodeURIComponent(lines.join('\\n'))); }"
    "</script>";

std::string page(const std::string& body) {
  return std::string("<html><head><meta charset='utf-8'>") + kReporting + "</head><body>" + body + "</body></html>";
}


class PageScripting : public PlumoTest {
 protected:
  void SetUp() override {
#ifdef KWO_SANITIZED_BUILD
    GTEST_SKIP() << "a sanitized web-process extension cannot be loaded into the system's web process";
#endif
    PlumoTest::SetUp();
    if (HasFatalFailure()) return;
    machine_ = std::make_unique<UpdateMachine>(
        testsupport::MachinePrograms{KWOUPGRADE_OCX_PATH, KWOHOST_PATH, std::string(KWO_SOURCE_DIR) + "/tests"});
    if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
    ASSERT_TRUE(machine_->ready()) << machine_->error();
  }

  UpdateMachine& m() { return *machine_; }

  // plumo on the machine: its registry store and session folder.
  void startOnMachine() {
    Env extra;
    for (const char* name : {"KWO_REGISTRY", "KWO_REGSERVER_MARKER"})
      if (const char* v = std::getenv(name)) extra[name] = v;
    startPlumo(extra);
  }

  // The product at 1.0.0.0 and a descriptor offering 2.0.0.0 with `modules`.
  void offer(const std::vector<Module>& modules) {
    testsupport::writeFile(localIni(), "[Global]\r\nTotalVersion=1.0.0.0\r\n");
    ASSERT_TRUE(m().writeDescriptor("game_update.ini", {"TotalVersion=2.0.0.0"}, modules));
  }
  std::string localIni() { return m().productFolder() + "game_update.ini"; }
  std::string remoteUrl() { return m().site().url("game_update.ini"); }

  // The lines of the first report from `server` (waits for it, bounded).
  Lines waitReport(HttpServer& server, std::chrono::milliseconds limit = 60s, std::size_t skip = 0) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::size_t seen = 0;
      for (const std::string& r : server.requests()) {
        if (r.rfind("/report?", 0) != 0 || seen++ < skip) continue;
        Lines lines;
        std::string text = platform::percentDecode(r.substr(8));
        for (std::size_t at = 0; at <= text.size();) {
          std::size_t nl = std::min(text.find('\n', at), text.size());
          lines.push_back(text.substr(at, nl - at));
          at = nl + 1;
        }
        return lines;
      }
      if (std::chrono::steady_clock::now() >= end) return {"(no report)"};
      std::this_thread::sleep_for(50ms);
    }
  }

  // A script that runs Update and notes every event, then reports once the result is in.
  std::string updateScript(const std::string& object, const std::string& url) {
    return "var last = '';"
           "function progress(p, f) { var l = 'progress ' + p + ' ' + f; if (l !== last) note(l); last = l; }" +
           object + ".attachEvent('onDownloadProgress', progress);" + object +
           ".attachEvent('onSendStatus', function (t) { note('status ' + t); });" + object +
           ".attachEvent('onUpdateResult', function (r) { note('result ' + r); report(); });"
           "var started = " +
           object + ".Update(" + JsStringLiteral(localIni()) + ", " + JsStringLiteral(url) +
           ", '', 0); note('update ' + started); if (!started) report();";
  }

  std::unique_ptr<UpdateMachine> machine_;
};

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::ptrdiff_t indexOf(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) - lines.begin();
}

TEST_F(PageScripting, APortalPageInATabUpdatesAndHearsStatusProgressAndResultInOrder) {
  Module data{"game.dat", "2.0.0.0", "game data 2.0\r\n"};
  data.type = 1;
  Module map{"level1.map", "2.0.0.0", std::string(200000, 'm')};
  map.type = 1;
  offer({data, map});
  writeSite("box/index.html",
            page(std::string("<script>var kwo = new ActiveXObject('") + kProgId +
                 "');"
                 // A blocking method returns its answer to the page, members without regard to case.
                 "note('offered ' + kwo.checknewversion(" +
                 JsStringLiteral(localIni()) + ", " + JsStringLiteral(remoteUrl()) + ", 0));" + updateScript("kwo", remoteUrl()) +
                 "</script>"));
  startOnMachine();
  const Lines lines = waitReport(*http_);
  ASSERT_TRUE(contains(lines, "result 1")) << testing::PrintToString(lines);
  EXPECT_EQ(lines.front(), "offered 2.0.0.0");
  EXPECT_EQ(lines[1], "update true");
  // Every module's progress reached 100 before the final status, and the result came last.
  const auto status = indexOf(lines, "status 升级完成");
  ASSERT_LT(status, static_cast<std::ptrdiff_t>(lines.size())) << testing::PrintToString(lines);
  EXPECT_LT(indexOf(lines, "progress 100 game.dat"), status) << testing::PrintToString(lines);
  EXPECT_LT(indexOf(lines, "progress 100 level1.map"), status) << testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "result 1");
  EXPECT_EQ(testsupport::readFile(m().productFolder() + "game.dat"), data.content);
  EXPECT_EQ(testsupport::readFile(m().productFolder() + "level1.map"), map.content);
}

TEST_F(PageScripting, ObjectElementScriptsTheControlAndScriptForEventHearsIt) {
  Module data{"game.dat", "2.0.0.0", "game data 2.0\r\n"};
  data.type = 1;
  offer({data});
  writeSite("box/index.html",
            page(std::string("<object id='kwo' classid='clsid:{") + kClsid +
                 "}' width='0' height='0'></object>"
                 "<script for='kwo' event='UpdateResult(code)'>note('for-result ' + code); report();</script>"
                 "<script for='kwo' event='SendStatus(text)'>note('for-status ' + text);</script>"
                 "<script>document.addEventListener('DOMContentLoaded', function () {"
                 "  note('element ' + kwo.tagName);"
                 "  note('update ' + kwo.Update(" +
                 JsStringLiteral(localIni()) + ", " + JsStringLiteral(remoteUrl()) + ", '', 0));"
                 "});</script>"));
  startOnMachine();
  const Lines lines = waitReport(*http_);
  EXPECT_EQ(lines, (Lines{"element OBJECT", "update true", "for-status 升级完成", "for-result 1"}));
  EXPECT_EQ(testsupport::readFile(m().productFolder() + "game.dat"), data.content);
}

TEST_F(PageScripting, OtherOriginsAreRefusedTopLevelAndFramed) {
  // Another origin: the same address, another port.
  std::filesystem::create_directories(temp_->path() + "other");
  HttpServer other(temp_->path() + "other/");
  auto writeOther = [&](const std::string& path, const std::string& content) {
    testsupport::writeFile(temp_->path() + "other/" + path, content);
  };
  const std::string probe = std::string("<object id='el' classid='clsid:{") + kClsid +
                            "}'></object><script>"
                            "try { new ActiveXObject('" +
                            kProgId +
                            "'); note('created'); }"
                            "catch (e) { note((e instanceof Error) + ' ' + e.number + ' ' + e.message); }"
                            "document.addEventListener('DOMContentLoaded', function () {"
                            "  note('element ' + typeof el.Update); report(); });"
                            "</script>";
  writeOther("framed.html", page(probe));
  writeOther("tab.html", page(probe));
  writeSite("box/index.html", page(probe + "<iframe src='" + other.url("/framed.html") +
                                   "'></iframe><script>window.open('" + other.url("/tab.html") + "');</script>"));
  startOnMachine();
  // The portal's own page may; the frame of the other origin inside it and the other origin's
  // page in a tab may not, and their <object> elements stay inert.
  EXPECT_EQ(waitReport(*http_), (Lines{"created", "element function"}));
  const Lines refused{"true -2146827859 Automation server can't create object", "element undefined"};
  EXPECT_EQ(waitReport(other), refused);
  EXPECT_EQ(waitReport(other, 30s, 1), refused);
}

TEST_F(PageScripting, ClosingTheTabMidDownloadCancelsTheRunAndFreesTheGuard) {
  // 8 MB at 256 kB/s: half a minute, far longer than the test needs once the run is cancelled.
  Module big{"big.dat", "2.0.0.0", std::string(8 << 20, 'b')};
  big.type = 1;
  big.slow = true;
  offer({big});
  Module small{"game.dat", "2.0.0.0", "game data 2.0\r\n"};
  small.type = 1;
  ASSERT_TRUE(m().writeDescriptor("second_update.ini", {"TotalVersion=2.0.0.0"}, {small}));
  writeSite("games/slow.html", page("<script>var kwo = new ActiveXObject('" + std::string(kProgId) +
                                    "');"
                                    "var told = false;"
                                    "kwo.attachEvent('onDownloadProgress', function (p, f) {"
                                    "  if (!told) { told = true; note('progress ' + f); report(); } });"
                                    "note('update ' + kwo.Update(" +
                                    JsStringLiteral(localIni()) + ", " + JsStringLiteral(remoteUrl()) + ", '', 0));</script>"));
  writeSite("games/next.html", page("<script>var kwo = new ActiveXObject('" + std::string(kProgId) + "');" +
                                    updateScript("kwo", m().site().url("second_update.ini")) + "</script>"));
  // The home page opens the slow run in a tab, and the next one when the test says so.
  writeSite("box/index.html",
            page("<script>window.open('/games/slow.html');"
                 "var poll = setInterval(function () { fetch('/go.txt').then(function (r) {"
                 "  if (r.ok) { clearInterval(poll); window.open('/games/next.html'); } }); }, 200);</script>"));
  startOnMachine();
  EXPECT_EQ(waitReport(*http_), (Lines{"update true", "progress big.dat"}));
  ASSERT_TRUE(waitState([](const State& s) { return s.count("tab1.close") > 0; }));
  clickAt(state()["tab1.close"]);
  ASSERT_TRUE(waitStateValue("tabs", "1"));

  writeSite("go.txt", "go");
  const Lines next = waitReport(*http_, 60s, 1);
  // The guard was free: the next page's run started and ended.
  EXPECT_EQ(next.front(), "update true") << testing::PrintToString(next);
  EXPECT_EQ(next.back(), "result 1") << testing::PrintToString(next);
  EXPECT_FALSE(testsupport::fileExists(m().productFolder() + "big.dat"));
}

// The restart question answered Yes in a page inside plumo, when the program to restart is plumo
// itself: the control's own process (plumo's web process) goes down with plumo, so the restart
// helper beside the control installs and starts plumo again.
class RestartFromTheBox : public PageScripting {
 protected:
  void TearDown() override {
    // What the helper started is not the test's child: ended by its id.
    if (machine_)
      for (const auto& p : platform::process::listProcesses())
        if (platform::process::sameFile(p.exePath, programDir_ + "plumo") ||
            platform::process::sameFile(p.exePath, m().controlFolder() + "kworestart"))
          platform::process::killProcess(p.pid);
    PageScripting::TearDown();
  }
};

TEST_F(RestartFromTheBox, YesKillsPlumoAndTheHelperInstallsAndStartsItAgain) {
  // The module is plumo itself: running, so in use. Bytes after its end keep it runnable and
  // tell the new file from the old.
  const std::string newPlumo = testsupport::readFile(programDir_ + "plumo") + "\n# plumo 2.0.0.0\n";
  Module box{"plumo", "2.0.0.0", newPlumo};
  box.type = 1;
  const std::string local = programDir_ + "box_update.ini";
  testsupport::writeFile(local, "[Global]\r\nTotalVersion=1.0.0.0\r\n");
  ASSERT_TRUE(m().writeDescriptor("box_update.ini", {"TotalVersion=2.0.0.0", "Must=1", "force=1"}, {box}));
  // On every start: plumo names itself as the program to restart and updates interactively.
  writeSite("box/index.html",
            page("<script>var kwo = new ActiveXObject('" + std::string(kProgId) +
                 "');"
                 "kwo.SetParentFullPathName(" +
                 JsStringLiteral(programDir_ + "plumo") +
                 ");"
                 "kwo.attachEvent('onUpdateResult', function (r) { note('result ' + r); report(); });"
                 "var started = kwo.Update(" +
                 JsStringLiteral(local) + ", " + JsStringLiteral(m().site().url("box_update.ini")) +
                 ", '', 1); note('update ' + started); if (!started) report();</script>"));
  startOnMachine();
  const pid_t first = plumo_.pid();

  const std::string dialog = xserver_->waitForWindow("^Veltra 网络电视$", 60s);
  ASSERT_FALSE(dialog.empty()) << "no restart question";
  xdotool({"windowfocus", "--sync", dialog});
  xdotool({"key", "--clearmodifiers", "alt+y"});
  EXPECT_TRUE(plumo_.wait(30s)) << "plumo was not ended";

  // The plumo the helper started runs the page again, which finds nothing newer.
  const Lines again = waitReport(*http_, 90s);
  EXPECT_EQ(again, (Lines{"update true", "result 3"}));
  pid_t second = 0;
  for (const auto& p : platform::process::listProcesses())
    if (platform::process::sameFile(p.exePath, programDir_ + "plumo")) second = p.pid;
  EXPECT_NE(second, 0) << "plumo was not started again";
  EXPECT_NE(second, first);
  EXPECT_EQ(testsupport::readFile(programDir_ + "plumo"), newPlumo);
  EXPECT_EQ(platform::ini::readString(local, "Global", "TotalVersion"), "2.0.0.0");
  EXPECT_FALSE(UpdateMachine::registryKeyExists("Software\\Firmco\\LocalUpdate\\box_update.ini"));
}

}  // namespace
}  // namespace plumo::test
