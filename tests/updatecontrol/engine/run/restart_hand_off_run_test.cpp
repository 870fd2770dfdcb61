// Yes to the restart question when the program to restart hosts the run (here: this test
// program itself, the run's own process): the run hands the rest to the restart helper in the
// control folder before anything is killed, and applies and starts nothing itself. Without a
// helper that can be started nothing is killed and the run ends as after a No. The helper here
// is a stand-in script that keeps its arguments and reports what the test tells it to.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/ini/ini.h"
#include "platform/process/module_path.h"
#include "support/child_process.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"
#include "updatecontrol/install/restart_request.h"

namespace kwoupgrade::test {

namespace {

using testing::ElementsAre;
using testsupport::UpdateFixture;

const std::string kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";

// A run of player_update.ini 2.0 whose player.dll is held open by another process, answered
// Yes, with this test program as the program to restart.
class HandOffRun {
 public:
  explicit HandOffRun(int force) {
    target_ = f.controlFolder() + "player.dll";
    testsupport::writeFile(target_, "old player");
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0", "Must=1", "force=" + std::to_string(force)},
                      {{"player.dll", "2.0", "new player"}});
    f.site().restartAnswer = ControlSite::Answer::Yes;
    holder_ = std::make_unique<testsupport::ForkedChild>([this] { return ::open(target_.c_str(), O_RDONLY) >= 0; });
    self_ = std::filesystem::read_symlink("/proc/self/exe");
  }

  // The stand-in helper: keeps its arguments (one a line), then runs `then`.
  void placeHelper(const std::string& then) {
    testsupport::writeFile(helper(),
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + f.root() + "helper.args\"\n" + then + "\n");
    ::chmod(helper().c_str(), 0755);
  }
  std::string helper() { return f.controlFolder() + kRestartHelperFileName; }
  std::vector<std::string> helperArguments() {
    std::vector<std::string> lines;
    std::istringstream text(testsupport::readFile(f.root() + "helper.args"));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  std::vector<long> run() {
    f.prepare("player_update.ini", 1);
    f.state().parentFullPathName = self_;
    f.startRun();
    EXPECT_TRUE(f.waitForRun());
    std::vector<long> results;
    for (const std::string& e : f.site().eventsOf("UpdateResult:")) results.push_back(std::stol(e.substr(13)));
    return results;
  }

  // Nothing was applied or started by the run: the records and the old file wait.
  void expectNothingAppliedHere() {
    EXPECT_EQ(testsupport::readFile(target_), "old player");
    EXPECT_EQ(UpdateFixture::readRegistryText(kLocalUpdateKey, target_), f.stagingFolder() + "player.dll");
    EXPECT_EQ(f.traceText().find("StartProgram"), std::string::npos) << f.traceText();
  }

  UpdateFixture f;
  std::string target_, self_;
  std::unique_ptr<testsupport::ForkedChild> holder_;
};

TEST(RestartHandOffRun, AHelperThatCannotBeStartedKillsNothingAndEndsAsAfterANo) {
  struct Case {
    const char* name;
    int force;
    bool placed;  // a file that is no program
    long result;
  } cases[] = {
      {"missing", 0, false, kRunRestartNeeded},
      {"missing, force", 1, false, kRunRestartNeededForced},
      {"not executable", 0, true, kRunRestartNeeded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOffRun r(c.force);
    if (c.placed) {
      r.placeHelper("echo 1 >&3");
      ::chmod(r.helper().c_str(), 0644);
    }
    EXPECT_THAT(r.run(), ElementsAre(c.result));
    EXPECT_TRUE(r.f.site().eventsOf("KillPlayer").empty()) << "killed without a helper to finish";
    EXPECT_THAT(r.f.site().eventsOf("MessageBox:"), testing::SizeIs(1));
    r.expectNothingAppliedHere();
    const std::string why = c.placed ? "Permission denied" : "No such file or directory";
    EXPECT_NE(r.f.traceText().find("重启助手" + r.helper() + "无法启动(" + why + "),不结束" + r.self_ + "."),
              std::string::npos)
        << r.f.traceText();
    EXPECT_NE(r.f.traceText().find("升级成功,但是需要重启程序才能生效"), std::string::npos);
  }
}

// The run's process normally dies with the program; here it lives on (the site only records
// the kill) and takes the helper's word for whether the records were applied.
TEST(RestartHandOffRun, TheHelperGetsTheRequestBeforeTheKillAndItsReportIsTheResult) {
  struct Case {
    const char* name;
    std::string helperDoes;
    long result;
  } cases[] = {
      {"applied", "echo 1 >&3", kRunInstalled},
      {"not applied", "echo 0 >&3", kRunFailed},
      {"died without a word", "kill -9 $$", kRunFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOffRun r(0);
    r.placeHelper(c.helperDoes);
    EXPECT_THAT(r.run(), ElementsAre(c.result));
    EXPECT_THAT(r.f.site().eventsOf("KillPlayer"), testing::SizeIs(1));
    r.expectNothingAppliedHere();

    std::vector<std::string> args = r.helperArguments();
    std::optional<RestartRequest> request = ParseRestartHelperArguments(args);
    ASSERT_TRUE(request.has_value()) << testing::PrintToString(args);
    EXPECT_EQ(request->controlFolder, r.f.controlFolder());
    EXPECT_EQ(request->hostExecutable, platform::executablePath()) << "the trace file the helper writes to";
    EXPECT_EQ(request->hostProcess, ::getpid());
    EXPECT_EQ(request->program, r.self_);
    EXPECT_EQ(request->localIniPath, r.f.localIni());
    EXPECT_EQ(request->remoteIniUrl, r.f.state().remoteIniUrl);
    EXPECT_EQ(request->mode, 1);
    const std::string trace = r.f.traceText();
    const std::size_t started = trace.find("重启助手" + r.helper() + "已启动(进程");
    EXPECT_NE(started, std::string::npos) << trace;
    EXPECT_NE(trace.find("由它安装并重新启动" + r.self_ + ".", started), std::string::npos) << trace;
  }
}

// A program that does not host the run is restarted by the run itself, as before.
TEST(RestartHandOffRun, AProgramOutsideTheRunsProcessesNeedsNoHelper) {
  HandOffRun r(0);
  r.placeHelper("echo 0 >&3");
  r.f.prepare("player_update.ini", 1);
  r.f.state().parentFullPathName = "/bin/true";
  r.f.site().onEvent = [holder = r.holder_.get()](const std::string& e) {
    if (e == "KillPlayer") holder->kill();
  };
  r.f.startRun();
  ASSERT_TRUE(r.f.waitForRun());
  r.f.site().onEvent = nullptr;
  EXPECT_THAT(r.f.site().eventsOf("UpdateResult:"), ElementsAre("UpdateResult:1"));
  EXPECT_FALSE(testsupport::fileExists(r.f.root() + "helper.args")) << "the helper was started";
  EXPECT_EQ(testsupport::readFile(r.target_), "new player");
  EXPECT_NE(r.f.traceText().find("StartProgram /bin/true"), std::string::npos);
}

}  // namespace

}  // namespace kwoupgrade::test
