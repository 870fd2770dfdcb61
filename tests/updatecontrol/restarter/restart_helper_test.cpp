// The restart helper after the kill: it waits for the program and the host to end, applies the
// records and starts the program again; a program that does not end keeps everything as it is.
// Then the built helper, killed at each of its steps: whatever it had not applied stays recorded
// for the next UpdateLocal, and nothing is applied twice.
#include "updatecontrol/restarter/restart_helper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <sstream>

#include "platform/process/processes.h"
#include "platform/version/version.h"
#include "support/child_process.h"
#include "tests/updatecontrol/install/records/records_fixture.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/restarter/stop_point.h"

namespace kwoupgrade::test {

namespace {

namespace fs = std::filesystem;

// Two recorded files of the product, the program (a copy of the hostprogram fixture that holds
// the first of them while it runs) and the host program (a copy of sleep at the path the trace
// capture gives the host, so the trace goes where the host's would).
class RestartHelperTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    program = app + "Veltra Player";
    fs::copy_file(KWO_HOSTPROGRAM_PATH, program);
    ::chmod(program.c_str(), 0755);
    testsupport::writeFile(program + ".hold", app + "a.dll\n");
    host = dir.file("host.exe");
    record();

    request.controlFolder = control;
    request.controlFile = VERSIONED_LIBRARY_PATH;
    request.hostExecutable = host;
    request.hostProcess = ::getpid();  // runs no host.exe: as good as gone
    request.program = program;
    request.localIniPath = localIni;
    request.remoteIniUrl = "http://localhost/player_update.ini";
  }

  void TearDown() override {
    endProgramStarts();
    RecordsTest::TearDown();
  }

  // Old targets, staged new files and their records, as a run leaves them.
  void record() {
    for (const char* name : {"a.dll", "b.dll"}) {
      auto [staged, target] = file(name);
      setText(kLocalUpdateKey, target, staged);
      setText(kVersionKey, name, std::string("3.0.0.") + (name[0] == 'a' ? "1" : "2"));
    }
    setText(kVersionKey, "TotalVersion", "3.0.0.0");
    platform::ini::writeString(localIni, "Global", "TotalVersion", "2.0.0.0");
  }
  // The copies of the program that were started again are not the test's children: each is
  // ended by the id it wrote, while that process still runs the program.
  void endProgramStarts() {
    for (pid_t pid : programStarts())
      if (platform::process::runsFile(pid, program)) platform::process::killProcess(pid);
    ::unlink((program + ".log").c_str());
  }

  // The process ids of the program's starts, in order.
  std::vector<pid_t> programStarts() const {
    std::vector<pid_t> pids;
    std::istringstream lines(testsupport::fileExists(program + ".log") ? testsupport::readFile(program + ".log") : "");
    for (std::string line; std::getline(lines, line);) pids.push_back(std::atoi(line.c_str() + 8));
    return pids;
  }

  void expectApplied() {
    EXPECT_EQ(testsupport::readFile(app + "a.dll"), "new a.dll");
    EXPECT_EQ(testsupport::readFile(app + "b.dll"), "new b.dll");
    EXPECT_FALSE(keyExists(kLocalUpdateKey));
    EXPECT_FALSE(keyExists(kVersionKey));
    EXPECT_EQ(ini("Global", "TotalVersion"), "3.0.0.0");
    EXPECT_EQ(ini("File", "a.dll"), "3.0.0.1");
    EXPECT_EQ(ini("File", "b.dll"), "3.0.0.2");
  }
  void expectStillRecorded() {
    EXPECT_EQ(testsupport::readFile(app + "a.dll"), "old a.dll");
    EXPECT_EQ(testsupport::readFile(app + "b.dll"), "old b.dll");
    EXPECT_EQ(values(kLocalUpdateKey).size(), 2u);
    EXPECT_TRUE(keyExists(kVersionKey));
    EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
  }

  std::string program, host;
  RestartRequest request;
};

TEST_F(RestartHelperTest, OnceTheProgramHasEndedItAppliesTheRecordsAndStartsTheProgramAgain) {
  // The program was killed before the helper looks: nothing runs it.
  EXPECT_EQ(RunRestartHelper(request), 1);
  expectApplied();
  ASSERT_TRUE(waitUntil([&] { return programStarts().size() == 1; })) << "started again";
  EXPECT_NE(testsupport::readFile(program + ".log").find("new a.dll"), std::string::npos) << "it holds the new file";

  // UpdateLocal's telemetry, with the control's version.
  std::vector<std::vector<std::string>> records = telemetry.records(2000);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0][1], "upgradeinfo#0");
  EXPECT_EQ(records[0][3], "3.0.0.0");
  EXPECT_EQ(records[0][4], platform::FileVersionString(VERSIONED_LIBRARY_PATH));

  const std::string text = trace.text();
  std::vector<std::string> steps{"重启助手开始(进程" + std::to_string(::getpid()) + "): 等待" + program + "结束.",
                                 "重启助手: " + program + "已结束.", "重启助手: UpdateLocal结果1.",
                                 "StartProgram " + program, "重启助手结束."};
  std::size_t at = 0;
  for (const std::string& step : steps) {
    at = text.find(step, at);
    EXPECT_NE(at, std::string::npos) << "missing or out of order: " << step << "\n" << text;
    if (at == std::string::npos) break;
  }
}

TEST_F(RestartHelperTest, AHostThatLivesOnIsWaitedForThenLeftToUpdateLocal) {
  fs::copy_file("/usr/bin/sleep", host);
  ::chmod(host.c_str(), 0755);
  struct Case {
    const char* name;
    bool hostHoldsATarget;
    long result;
  } cases[] = {
      {"holding nothing", false, 1},
      {"holding a target", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A process running host.exe and, in one case, holding b.dll open.
    std::string shell =
        c.hostHoldsATarget ? "exec 7<\"" + app + "b.dll\"; exec \"" + host + "\" 60" : "exec \"" + host + "\" 60";
    testsupport::ChildProcess hostProcess({"/bin/sh", "-c", shell}, "", "");
    ASSERT_TRUE(waitUntil([&] { return platform::process::runsFile(hostProcess.pid(), host); }));
    request.hostProcess = hostProcess.pid();
    const uint64_t before = clock.elapsed();

    EXPECT_EQ(RunRestartHelper(request), c.result);
    EXPECT_GE(clock.elapsed() - before, kProgramEndWaitMs) << "the host was given its time";
    if (c.result == 1) {
      expectApplied();
    } else {
      expectStillRecorded();
      EXPECT_NE(trace.text().find("打开文件" + app + "b.dll失败"), std::string::npos);
    }
    EXPECT_NE(
        trace.text().find("重启助手: " + program + "已结束,宿主进程" + std::to_string(hostProcess.pid()) + "仍在运行."),
        std::string::npos)
        << trace.text();
    // The program was killed either way: it is started again.
    EXPECT_TRUE(waitUntil([&] { return programStarts().size() == 1; }));
    hostProcess.kill();
    endProgramStarts();
    record();
  }
}

TEST_F(RestartHelperTest, AProgramThatDoesNotEndKeepsEverythingAndIsNotStartedTwice) {
  testsupport::ChildProcess running({program, "60"}, "", "");
  ASSERT_TRUE(waitUntil([&] { return programStarts().size() == 1; }));

  EXPECT_EQ(RunRestartHelper(request), 0);
  EXPECT_GE(clock.elapsed(), kProgramEndWaitMs);
  expectStillRecorded();
  EXPECT_EQ(programStarts().size(), 1u);
  EXPECT_EQ(trace.text().find("StartProgram"), std::string::npos);
  EXPECT_NE(trace.text().find("重启助手: " + program + "在30000毫秒内没有结束,不安装也不重新启动."), std::string::npos)
      << trace.text();
  running.kill();
}

// The built helper, killed at each step (as the stop variable has it). What it had not applied
// stays for the next UpdateLocal; what it had applied is not applied again.
TEST_F(RestartHelperTest, KilledAtAnyStepTheHelperLeavesTheRestToTheNextUpdateLocal) {
  struct Case {
    const char* stopAt;
    bool applied;
  } cases[] = {
      {kStopWhenStarted, false},
      {kStopWhenEnded, false},
      {kStopWhenApplied, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAt);
    std::vector<std::string> argv{KWORESTART_PATH};
    for (const std::string& a : RestartHelperArguments(request)) argv.push_back(a);
    testsupport::ProgramRun helper =
        testsupport::runProgram(argv, {std::string(kRestartHelperStopVariable) + "=" + c.stopAt});
    EXPECT_EQ(helper.exitCode, 128 + SIGKILL) << helper.err;
    EXPECT_NE(trace.text().find("重启助手开始(进程"), std::string::npos) << "its steps go to the host's trace";
    EXPECT_TRUE(programStarts().empty()) << "started before its last step";
    if (c.applied) {
      expectApplied();
    } else {
      expectStillRecorded();
    }
    EXPECT_EQ(UpdateLocal(state, ""), c.applied ? 0 : 1) << "the next UpdateLocal";
    expectApplied();

    record();
  }
}

TEST_F(RestartHelperTest, TheBuiltHelperRefusesArgumentsThatAreNoRequest) {
  testsupport::ProgramRun helper = testsupport::runProgram({KWORESTART_PATH, "--program", program});
  EXPECT_EQ(helper.exitCode, 2);
  EXPECT_NE(helper.err.find("not its request"), std::string::npos) << helper.err;
  expectStillRecorded();
  EXPECT_TRUE(programStarts().empty());
}

}  // namespace

}  // namespace kwoupgrade::test
