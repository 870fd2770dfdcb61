// The restart question when the page runs inside the program it restarts, as pages in plumo run
// in its web process: the parent program (the hostprogram fixture) starts kwohost as its child,
// which the kernel kills when the parent ends (PR_SET_PDEATHSIG). Killing the parent then ends
// the run at once, so the run hands the rest to the restart helper beside the control before the
// kill. kwohost shows the real question on an X server of the test's own; the test answers it
// from the keyboard, as a user does.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/processes.h"
#include "restart_stage.h"
#include "support/update_machine.h"
#include "support/wait_until.h"

namespace kwoupgrade::test {

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testsupport::ScriptRun;
using testsupport::UpdateMachine;
using testsupport::waitUntil;

class RestartHandOffThroughKwohost : public RestartStage {
 protected:
  // Version 1.0.0.0 installed, the parent program in place (it holds player.dat while it
  // runs), version 2.0.0.0 on the server.
  void Install(const Lines& global) {
    ASSERT_NO_FATAL_FAILURE(InstallVersionOneAndProgram(global));
    ASSERT_TRUE(serve("2.0.0.0", global));
  }

  // The parent program with the page in its child, on the test's display: the page names the
  // parent with SetParentFullPathName and updates interactively (mode 1).
  void StartParentWithPage() {
    m().useDisplay(display_->name());
    program_ = m().startScriptUnder({programPath_, "60"}, "restart.js", {localIni_, url_, "1", programPath_}, "page");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(waitUntil([&] { return ProgramStartPids().size() == 1; }, 10'000, kPollMs))
        << "the parent did not start";
    ASSERT_EQ(ProgramStartPids()[0], program_->pid());
  }

  // With force=0 the run first offers the update in the notifier: a click on its body answers.
  void AnswerOffer() {
    std::string notifier;
    int width = 0, height = 0;
    ASSERT_NO_FATAL_FAILURE(WaitForSettledNotifier(notifier, width, height));
    ASSERT_NO_FATAL_FAILURE(ClickOfferBody(notifier));
  }

  // The restart question, answered with its access key (Alt+Y for Yes, Alt+N for No).
  void AnswerQuestion(const std::string& accessKey) {
    std::string dialog;
    ASSERT_NO_FATAL_FAILURE(WaitForQuestion(dialog));
    ASSERT_NO_FATAL_FAILURE(PressAccessKey(dialog, accessKey));
  }

  void ExpectOldFilesStillRecorded() {
    ExpectInstalledVersion("1.0.0.0");
    Lines recorded = UpdateMachine::registryValueNames(kLocalUpdateKey);
    std::sort(recorded.begin(), recorded.end());
    EXPECT_EQ(recorded, (Lines{"", player(), skin()}));  // the force value and one per file
  }
  void ExpectNewFilesAndNoRecords() {
    ExpectInstalledVersion("2.0.0.0");
    EXPECT_FALSE(UpdateMachine::registryKeyExists(kLocalUpdateKey));
    EXPECT_FALSE(UpdateMachine::registryKeyExists(kVersionKey));
  }
};

TEST_F(RestartHandOffThroughKwohost, YesHandsTheRestartToTheHelperWhichInstallsAndStartsTheParentAgain) {
  ASSERT_NO_FATAL_FAILURE(Install({"Must=1", "force=1"}));
  ASSERT_NO_FATAL_FAILURE(StartParentWithPage());
  const pid_t first = program_->pid();
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  // The parent was killed, and the page with it, before it could hear any result ...
  ASSERT_EQ(program_->exitCodeWithin(seconds(10)), 128 + SIGKILL) << Situation();
  // ... and the helper started it again, once the files were in place.
  ASSERT_TRUE(waitUntil([&] { return ProgramStartPids().size() == 2; }, 20'000, kPollMs)) << Situation();
  const pid_t again = ProgramStartPids()[1];
  EXPECT_NE(again, first);
  EXPECT_EQ(ProgramStartLines()[1], "started " + std::to_string(again) + " player 2.0.0.0");
  EXPECT_TRUE(platform::process::runsFile(again, programPath_));
  ASSERT_TRUE(waitUntil([&] { return !HelperRuns(); }, 10'000, kPollMs)) << "the helper did not end";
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
      {"重启助手" + helperPath_ + "已启动(进程", "由它安装并重新启动" + programPath_ + ".",
       "ready to kill " + std::to_string(first)},
      {"重启助手开始(进程", "): 等待" + programPath_ + "结束.", "重启助手: " + programPath_ + "已结束.", "拷贝文件",
       "重启助手: UpdateLocal结果1.", "StartProgram " + programPath_, "重启助手结束."}};
  for (const Lines& steps : sequences) {
    std::size_t at = inUse;
    for (const std::string& step : steps) {
      at = trace.find(step, at);
      ASSERT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << trace;
    }
  }
  EXPECT_LT(trace.find("ready to kill"), trace.find("重启助手: " + programPath_ + "已结束.")) << trace;
}

TEST_F(RestartHandOffThroughKwohost, WithoutTheHelperNothingIsKilledAndThePageHearsTwo) {
  ASSERT_NO_FATAL_FAILURE(Install({"Must=1"}));
  fs::remove(helperPath_);
  ASSERT_NO_FATAL_FAILURE(StartParentWithPage());
  ASSERT_NO_FATAL_FAILURE(AnswerOffer());
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  ASSERT_TRUE(waitUntil([&] { return PageOut().find("UpdateResult") != std::string::npos; }, 30'000, kPollMs))
      << Situation();
  EXPECT_NE(PageOut().find("UpdateResult 2\n"), std::string::npos) << Situation();
  EXPECT_TRUE(program_->running()) << "the parent was killed";
  EXPECT_EQ(ProgramStartPids().size(), 1u);
  ExpectOldFilesStillRecorded();
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("重启助手" + helperPath_ + "无法启动(No such file or directory),不结束" + programPath_ + "."),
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

  ASSERT_EQ(program_->exitCodeWithin(seconds(10)), 128 + SIGKILL) << Situation();
  ASSERT_TRUE(waitUntil([&] { return m().traceText().find("重启助手开始") != std::string::npos; }, 10'000, kPollMs))
      << Situation();
  ASSERT_TRUE(waitUntil([&] { return !HelperRuns(); }, 10'000, kPollMs)) << "the helper did not stop";
  // Nobody applied or started anything: the records wait.
  EXPECT_EQ(m().traceText().find("UpdateLocal结果"), std::string::npos) << m().traceText();
  EXPECT_EQ(ProgramStartPids().size(), 1u);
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
