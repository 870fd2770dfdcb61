// The restart question of an update run, end to end: a hosting program (the hostprogram
// fixture, started by the test from its own path) keeps a file of the product open; a page in
// it names the program with SetParentFullPathName and updates the product interactively
// (mode 1, Must=1). kwohost runs on an X server of the test's own, so the control shows its
// real GTK notifier and message box; the test finds them with xdotool and answers them with a
// real click or key press, as a user would.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process/processes.h"
#include "restart_stage.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/update_machine.h"
#include "support/wait_until.h"

namespace kwoupgrade::test {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::ScriptRun;
using testsupport::UpdateMachine;
using testsupport::waitUntil;

class RestartThroughKwohost : public RestartStage {
 protected:
  void TearDown() override {
    page_.reset();
    RestartStage::TearDown();
  }

  // Installs version 1.0.0.0 (headless, mode 0), then starts the hosting program from its own
  // path; it keeps player.dat open from then on. Version 2.0.0.0 is served afterwards.
  void InstallAndStartHost(const Lines& global) {
    ASSERT_NO_FATAL_FAILURE(InstallVersionOneAndProgram(global));
    program_ = std::make_unique<ChildProcess>(Lines{programPath_, "60"}, "/dev/null", "/dev/null");
    ASSERT_TRUE(program_->started());
    ASSERT_TRUE(waitUntil([&] { return ProgramStartLines().size() >= 1; }, 10'000, kPollMs))
        << "the hosting program did not start";
    ASSERT_EQ(ProgramStartLines()[0], "started " + std::to_string(program_->pid()) + " player 1.0.0.0");
    ASSERT_TRUE(serve("2.0.0.0", global));
    cabinetsBefore_ = CabinetRequests();
  }

  int CabinetRequests() const {
    const std::string requests = m().site().requests();
    int count = 0;
    for (std::size_t at = 0; (at = requests.find(".cab ", at)) != std::string::npos; ++at) ++count;
    return count;
  }

  // The page in the hosting program, on the test's display.
  void StartPage(const std::string& detailUrl = "") {
    m().useDisplay(display_->name());
    page_ = m().startScript("restart.js", {localIni_, url_, "1", programPath_, detailUrl}, "page");
    ASSERT_TRUE(page_->started());
  }
  ScriptRun PageOutput() const { return {page_->exitCode(), false, PageOut(), PageErr()}; }

  // Waits for the restart question and answers it from the keyboard, as a user does.
  void AnswerQuestion(const std::string& accessKey) {
    std::string dialog;
    ASSERT_NO_FATAL_FAILURE(WaitForQuestion(dialog));
    // The question waits for the user: nothing is installed yet, the page waits too.
    EXPECT_EQ(readFile(player()), "player 1.0.0.0\r\n");
    EXPECT_FALSE(page_->ended());
    ASSERT_NO_FATAL_FAILURE(PressAccessKey(dialog, accessKey));
    EXPECT_TRUE(display_->waitUntilGone(kQuestionCaption, seconds(10))) << "the question stayed";
  }

  ScriptRun WaitForPage() {
    EXPECT_TRUE(page_->wait(seconds(60))) << Situation();
    return PageOutput();
  }

  std::unique_ptr<ChildProcess> page_;
  int cabinetsBefore_ = 0;
};

TEST_F(RestartThroughKwohost, YesStopsTheHostingProgramInstallsAndStartsItAgain) {
  // force=1: no offer in the notifier, the run goes straight to the files.
  ASSERT_NO_FATAL_FAILURE(InstallAndStartHost({"Must=1", "force=1"}));
  ASSERT_NO_FATAL_FAILURE(StartPage());
  const pid_t first = program_->pid();
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  ScriptRun r = WaitForPage();
  ASSERT_EQ(r.exitCode, 1) << Situation();
  EXPECT_EQ(r.linesOf("UpdateResult "), Lines{"1"});
  EXPECT_TRUE(r.linesOf("SendStatus ").empty()) << "an interactive run sends no final status";

  // The hosting program was stopped (killed, as the control ends it) ...
  ASSERT_TRUE(program_->wait(seconds(5))) << Situation();
  EXPECT_EQ(program_->exitCode(), 128 + SIGKILL);
  // ... the files were put in place and the records applied ...
  ExpectInstalledVersion("2.0.0.0");
  EXPECT_FALSE(UpdateMachine::registryKeyExists(kLocalUpdateKey));
  // ... and the program was started again from its path, and holds the new file.
  ASSERT_TRUE(waitUntil([&] { return ProgramStartLines().size() >= 2; }, 10'000, kPollMs)) << Situation();
  const Lines starts = ProgramStartLines();
  ASSERT_EQ(starts.size(), 2u);
  const pid_t again = ProgramStartPids().at(1);
  EXPECT_NE(again, first);
  EXPECT_EQ(starts[1], "started " + std::to_string(again) + " player 2.0.0.0");
  EXPECT_TRUE(platform::process::runsFile(again, programPath_));

  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("Open Failed " + player()), std::string::npos) << trace;
  EXPECT_NE(trace.find("KillVeltraPlayer succeed"), std::string::npos) << trace;
  EXPECT_NE(trace.find("StartProgram " + programPath_), std::string::npos) << trace;
}

TEST_F(RestartThroughKwohost, TheOfferWaitsForItsClickThenNoLeavesEverythingForTheNextStart) {
  // force=0: the run offers the update in the notifier first and waits for the user.
  ASSERT_NO_FATAL_FAILURE(InstallAndStartHost({"Must=1"}));
  ASSERT_NO_FATAL_FAILURE(StartPage());

  std::string notifier;
  int width = 0, height = 0;
  ASSERT_NO_FATAL_FAILURE(WaitForSettledNotifier(notifier, width, height));
  ASSERT_GT(width, 40);
  ASSERT_GT(height, 40);

  // A click on the link line (its bottom strip) opens the detail page, here none: the offer
  // is not answered by it.
  ASSERT_EQ(display_
                ->xdotool({"mousemove", "--window", notifier, std::to_string(width / 2), std::to_string(height - 16),
                           "click", "1"})
                .exitCode,
            0);
  // The click has been handled once the notifier says why it opens nothing (a slow machine
  // may take a while).
  const std::string refusal = "升级详细信息地址 '' 不是网页, 不打开.";
  EXPECT_TRUE(waitUntil([&] { return m().traceText().find(refusal) != std::string::npos; }, 10'000, kPollMs))
      << m().traceText();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(CabinetRequests(), cabinetsBefore_) << "the run went on without an answer\n" << m().site().requests();
  EXPECT_FALSE(page_->ended());
  EXPECT_EQ(display_->findWindows(kNotifierTitle), Lines{notifier}) << "the link leaves the notifier in place";

  // A click on its body answers the offer: the notifier goes and the run fetches the modules.
  ASSERT_NO_FATAL_FAILURE(ClickOfferBody(notifier));
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("n"));
  EXPECT_EQ(CabinetRequests(), cabinetsBefore_ + 2) << m().site().requests();

  ScriptRun r = WaitForPage();
  ASSERT_EQ(r.exitCode, 2) << Situation();
  EXPECT_EQ(r.linesOf("UpdateResult "), Lines{"2"});
  // Nothing was stopped, started or replaced; the records wait for the next start.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(program_->ended());
  EXPECT_EQ(ProgramStartLines().size(), 1u);
  ExpectInstalledVersion("1.0.0.0");
  EXPECT_TRUE(UpdateMachine::registryKeyExists(kLocalUpdateKey));
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("升级成功,但是需要重启程序才能生效"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("KillVeltraPlayer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("StartProgram"), std::string::npos) << trace;
}

}  // namespace

}  // namespace kwoupgrade::test
