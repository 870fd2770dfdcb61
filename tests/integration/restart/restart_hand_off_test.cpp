// The restart question when the page runs inside the program it restarts, as pages in plumo run
// in its web process: the parent program (the hostprogram fixture) starts kwohost as its child,
// which the kernel kills when the parent ends (PR_SET_PDEATHSIG). Killing the parent then ends
// the run at once, so the run hands the rest to the restart helper beside the control before the
// kill. kwohost shows the real question on an X server of the test's own; the test answers it
// from the keyboard, as a user does.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "platform/process/processes.h"
#include "support/temp_dir.h"
#include "support/update_machine.h"
#include "support/x_server.h"
#include "updatecontrol/install/restart_request.h"

namespace kwoupgrade::test {

namespace {

namespace fs = std::filesystem;
using testsupport::ChildProcess;
using testsupport::Module;
using testsupport::readFile;
using testsupport::ScriptRun;
using testsupport::UpdateMachine;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kQuestionCaption = "^Veltra 网络电视$";
constexpr const char* kNotifierTitle = "^VELTRA$";
constexpr const char* kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";
constexpr const char* kVersionKey = "Software\\Firmco\\version\\player_update.ini";

// Polls `done` every 20 ms of real time, at most `limit`.
template <typename Done>
bool within(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

class RestartHandOffThroughKwohost : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<UpdateMachine>();
    if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
    ASSERT_TRUE(machine_->ready()) << machine_->error();
    display_ = std::make_unique<testsupport::XServer>(
        testsupport::XServerOptions{.width = 1024, .height = 768, .xdotool = true});
    if (!display_->skipReason().empty()) GTEST_SKIP() << display_->skipReason();
    ASSERT_TRUE(display_->ok()) << display_->error();
    localIni_ = m().productFolder() + "player_update.ini";
    url_ = m().site().url("player_update.ini");
    parentPath_ = m().productFolder() + "Veltra Player/player";
    helperPath_ = m().controlFolder() + kRestartHelperFileName;
  }

  void TearDown() override {
    ::unsetenv("KWO_RESTART_HELPER_STOP");
    // The helper and the copies it started are not the test's children: each is ended by its
    // id while it still runs its program.
    for (const auto& p : platform::process::listProcesses())
      if (platform::process::sameFile(p.exePath, helperPath_)) platform::process::killProcess(p.pid);
    for (pid_t pid : ParentStarts())
      if (platform::process::runsFile(pid, parentPath_)) platform::process::killProcess(pid);
    parent_.reset();  // its process group: the parent and kwohost
    display_.reset();
    machine_.reset();
  }

  UpdateMachine& m() const { return *machine_; }
  std::string player() const { return m().productFolder() + "player.dat"; }
  std::string skin() const { return m().productFolder() + "skins/skin.dat"; }

  bool serve(const std::string& version, const Lines& global) {
    Module player{"player.dat", version, "player " + version + "\r\n"};
    player.type = 1;
    Module skin{"skin.dat", version, "skin " + version + "\r\n"};
    skin.type = 1;
    skin.subPath = "skins";
    Lines all{"TotalVersion=" + version};
    all.insert(all.end(), global.begin(), global.end());
    return m().writeDescriptor("player_update.ini", all, {player, skin});
  }

  // Version 1.0.0.0 installed, the parent program in place (it holds player.dat while it
  // runs), version 2.0.0.0 on the server.
  void Install(const Lines& global) {
    ASSERT_TRUE(serve("1.0.0.0", global));
    ScriptRun installed = m().runScript("restart.js", {localIni_, url_, "0", ""});
    ASSERT_EQ(installed.exitCode, 1) << installed.out << installed.err;
    fs::create_directories(fs::path(parentPath_).parent_path());
    fs::copy_file(KWO_HOSTPROGRAM_PATH, parentPath_);
    ::chmod(parentPath_.c_str(), 0755);
    testsupport::writeFile(parentPath_ + ".hold", player() + "\n");
    ASSERT_TRUE(serve("2.0.0.0", global));
  }

  // The parent program with the page in its child, on the test's display: the page names the
  // parent with SetParentFullPathName and updates interactively (mode 1).
  void StartParentWithPage() {
    m().useDisplay(display_->name());
    parent_ = m().startScriptUnder({parentPath_, "60"}, "restart.js", {localIni_, url_, "1", parentPath_}, "page");
    ASSERT_TRUE(parent_->started());
    ASSERT_TRUE(within(seconds(10), [&] { return ParentStarts().size() == 1; })) << "the parent did not start";
    ASSERT_EQ(ParentStarts()[0], parent_->pid());
  }

  // One line per start of the parent program: "started PID CONTENT OF player.dat".
  Lines ParentStartLines() const {
    Lines lines;
    std::istringstream text(readFile(parentPath_ + ".log"));
    for (std::string line; std::getline(text, line);)
      if (!line.empty()) lines.push_back(line);
    return lines;
  }
  std::vector<pid_t> ParentStarts() const {
    std::vector<pid_t> pids;
    for (const std::string& line : ParentStartLines()) pids.push_back(std::atoi(line.c_str() + 8));
    return pids;
  }

  bool HelperRuns() const {
    for (const auto& p : platform::process::listProcesses())
      if (platform::process::sameFile(p.exePath, helperPath_)) return true;
    return false;
  }

  std::string PageOut() const { return readFile(m().root() + "page.out"); }
  std::string Situation() const {
    return "--- page\n" + PageOut() + readFile(m().root() + "page.err") + "--- trace\n" + m().traceText();
  }

  // With force=0 the run first offers the update in the notifier: a click on its body answers.
  void AnswerOffer() {
    const std::string notifier = display_->waitForWindow(kNotifierTitle, seconds(30));
    ASSERT_FALSE(notifier.empty()) << "no notifier\n" << Situation();
    int x = 0, y = 0, width = 0, height = 0, lastY = -1;
    for (int i = 0, still = 0; i < 200 && still < 5; ++i) {
      lastY = y;
      std::this_thread::sleep_for(milliseconds(100));
      ASSERT_TRUE(display_->geometry(notifier, x, y, width, height));
      still = y == lastY ? still + 1 : 0;
    }
    ASSERT_EQ(display_->xdotool({"mousemove", "--window", notifier, "30", "40", "click", "1"}).exitCode, 0);
    EXPECT_TRUE(display_->waitUntilGone(kNotifierTitle, seconds(10)));
  }

  // The restart question, answered with its access key (Alt+Y for Yes, Alt+N for No).
  void AnswerQuestion(const std::string& accessKey) {
    const std::string dialog = display_->waitForWindow(kQuestionCaption, seconds(30));
    ASSERT_FALSE(dialog.empty()) << "no restart question\n" << Situation();
    EXPECT_TRUE(parent_->running()) << "killed before the answer";
    ASSERT_EQ(display_->xdotool({"windowfocus", "--sync", dialog}).exitCode, 0);
    ASSERT_EQ(display_->xdotool({"key", "--clearmodifiers", "alt+" + accessKey}).exitCode, 0);
  }

  void ExpectOldFilesStillRecorded() {
    EXPECT_EQ(readFile(player()), "player 1.0.0.0\r\n");
    EXPECT_EQ(readFile(skin()), "skin 1.0.0.0\r\n");
    EXPECT_EQ(platform::ini::readString(localIni_, "Global", "TotalVersion"), "1.0.0.0");
    Lines recorded = UpdateMachine::registryValueNames(kLocalUpdateKey);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (Lines{"", player(), skin()}));  // the force value and one per file
  }
  void ExpectNewFilesAndNoRecords() {
    EXPECT_EQ(readFile(player()), "player 2.0.0.0\r\n");
    EXPECT_EQ(readFile(skin()), "skin 2.0.0.0\r\n");
    EXPECT_EQ(platform::ini::readString(localIni_, "Global", "TotalVersion"), "2.0.0.0");
    EXPECT_FALSE(UpdateMachine::registryKeyExists(kLocalUpdateKey));
    EXPECT_FALSE(UpdateMachine::registryKeyExists(kVersionKey));
  }

  std::unique_ptr<UpdateMachine> machine_;
  std::unique_ptr<testsupport::XServer> display_;
  std::unique_ptr<ChildProcess> parent_;
  std::string localIni_, url_, parentPath_, helperPath_;
};

TEST_F(RestartHandOffThroughKwohost, YesHandsTheRestartToTheHelperWhichInstallsAndStartsTheParentAgain) {
  ASSERT_NO_FATAL_FAILURE(Install({"Must=1", "force=1"}));
  ASSERT_NO_FATAL_FAILURE(StartParentWithPage());
  const pid_t first = parent_->pid();
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  // The parent was killed, and the page with it, before it could hear any result ...
  ASSERT_EQ(parent_->exitCodeWithin(seconds(10)), 128 + SIGKILL) << Situation();
  // ... and the helper started it again, once the files were in place.
  ASSERT_TRUE(within(seconds(20), [&] { return ParentStarts().size() == 2; })) << Situation();
  const pid_t again = ParentStarts()[1];
  EXPECT_NE(again, first);
  EXPECT_EQ(ParentStartLines()[1], "started " + std::to_string(again) + " player 2.0.0.0");
  EXPECT_TRUE(platform::process::runsFile(again, parentPath_));
  ASSERT_TRUE(within(seconds(10), [&] { return !HelperRuns(); })) << "the helper did not end";
  EXPECT_EQ(PageOut().find("UpdateResult"), std::string::npos) << Situation();
  ExpectNewFilesAndNoRecords();
  // UpdateLocal's telemetry, sent by the helper.
  EXPECT_TRUE(m().waitForTelemetry("0")) << testing::PrintToString(m().telemetryTags());

  // The run's steps and the helper's, each in order; the helper's first line may come before
  // the run's note that it started.
  const std::string trace = m().traceText();
  const std::size_t inUse = trace.find("Open Failed " + player());
  ASSERT_NE(inUse, std::string::npos) << trace;
  const std::vector<Lines> sequences{
      {"重启助手" + helperPath_ + "已启动(进程", "由它安装并重新启动" + parentPath_ + ".",
       "ready to kill " + std::to_string(first)},
      {"重启助手开始(进程", "): 等待" + parentPath_ + "结束.", "重启助手: " + parentPath_ + "已结束.", "拷贝文件",
       "重启助手: UpdateLocal结果1.", "StartProgram " + parentPath_, "重启助手结束."}};
  for (const Lines& steps : sequences) {
    std::size_t at = inUse;
    for (const std::string& step : steps) {
      at = trace.find(step, at);
      ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << trace;
    }
  }
  EXPECT_LT(trace.find("ready to kill"), trace.find("重启助手: " + parentPath_ + "已结束.")) << trace;
}

TEST_F(RestartHandOffThroughKwohost, WithoutTheHelperNothingIsKilledAndThePageHearsTwo) {
  ASSERT_NO_FATAL_FAILURE(Install({"Must=1"}));
  fs::remove(helperPath_);
  ASSERT_NO_FATAL_FAILURE(StartParentWithPage());
  ASSERT_NO_FATAL_FAILURE(AnswerOffer());
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  ASSERT_TRUE(within(seconds(30), [&] { return PageOut().find("UpdateResult") != std::string::npos; })) << Situation();
  EXPECT_NE(PageOut().find("UpdateResult 2\n"), std::string::npos) << Situation();
  EXPECT_TRUE(parent_->running()) << "the parent was killed";
  EXPECT_EQ(ParentStarts().size(), 1u);
  ExpectOldFilesStillRecorded();
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("重启助手" + helperPath_ + "无法启动(No such file or directory),不结束" + parentPath_ + "."),
            std::string::npos)
      << trace;
  EXPECT_NE(trace.find("升级成功,但是需要重启程序才能生效"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("ready to kill"), std::string::npos) << trace;
}

TEST_F(RestartHandOffThroughKwohost, AHelperKilledRightAfterItStartedLeavesTheRecordsForTheNextUpdateLocal) {
  ASSERT_NO_FATAL_FAILURE(Install({"Must=1", "force=1"}));
  // The page's process and so the helper it starts get the stop; read by the helper alone.
  ::setenv("KWO_RESTART_HELPER_STOP", "started", 1);
  ASSERT_NO_FATAL_FAILURE(StartParentWithPage());
  ::unsetenv("KWO_RESTART_HELPER_STOP");
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  ASSERT_EQ(parent_->exitCodeWithin(seconds(10)), 128 + SIGKILL) << Situation();
  ASSERT_TRUE(within(seconds(10), [&] { return m().traceText().find("重启助手开始") != std::string::npos; }))
      << Situation();
  ASSERT_TRUE(within(seconds(10), [&] { return !HelperRuns(); })) << "the helper did not stop";
  // Nobody applied or started anything: the records wait.
  EXPECT_EQ(m().traceText().find("UpdateLocal结果"), std::string::npos) << m().traceText();
  EXPECT_EQ(ParentStarts().size(), 1u);
  ExpectOldFilesStillRecorded();

  // The next UpdateLocal, as a page calls it after the program was started again by hand.
  m().useDisplay("");
  ScriptRun next = m().runScript("update_local_ex.js", {localIni_, url_});
  EXPECT_EQ(next.exitCode, 0) << next.err;
  EXPECT_EQ(next.linesOf("UpdateLocalEx "), Lines{"1"}) << next.out << next.err;
  ExpectNewFilesAndNoRecords();
}

}  // namespace

}  // namespace kwoupgrade::test
