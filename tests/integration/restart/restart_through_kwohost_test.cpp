// The restart question of an update run, end to end: a hosting program (the hostprogram
// fixture, started by the test from its own path) keeps a file of the product open; a page in
// it names the program with SetParentFullPathName and updates the product interactively
// (mode 1, Must=1). kwohost runs on an X server of the test's own, so the control shows its
// real GTK notifier and message box; the test finds them with xdotool and answers them with a
// real click or key press, as a user would.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ini/ini.h"
#include "support/temp_dir.h"
#include "support/update_machine.h"
#include "support/x_server.h"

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

std::string describe(const ScriptRun& r) {
  return "exit " + std::to_string(r.exitCode) + (r.timedOut ? " (killed after its time limit)" : "") +
         "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

Lines linesOfFile(const std::string& path) {
  Lines lines;
  std::stringstream text(readFile(path));
  std::string line;
  while (std::getline(text, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

class RestartThroughKwohost : public ::testing::Test {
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
    // A folder name with a blank, as programs are commonly installed.
    hostPath_ = m().productFolder() + "Veltra Player/player";
  }

  void TearDown() override {
    if (page_) page_->kill();
    // The copies the control started again are not the test's children: each is ended by the
    // process id it wrote, while that process still runs the program (it would end by itself
    // after 30 s).
    for (pid_t pid : RestartedHosts()) {
      std::error_code gone;
      if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", gone).string() == hostPath_) ::kill(pid, SIGKILL);
    }
    host_.reset();
    display_.reset();
    machine_.reset();
  }

  UpdateMachine& m() const { return *machine_; }
  std::string player() const { return m().productFolder() + "player.dat"; }
  std::string skin() const { return m().productFolder() + "skins/skin.dat"; }

  // The product at `version` on the server: player.dat, which the hosting program holds, and
  // skin.dat, both in the product's folder.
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

  // Installs version 1.0.0.0 (headless, mode 0), then starts the hosting program from its own
  // path; it keeps player.dat open from then on. Version 2.0.0.0 is served afterwards.
  void InstallAndStartHost(const Lines& global) {
    ASSERT_TRUE(serve("1.0.0.0", global));
    ScriptRun installed = m().runScript("restart.js", {localIni_, url_, "0", ""});
    ASSERT_EQ(installed.exitCode, 1) << describe(installed);
    ASSERT_EQ(readFile(player()), "player 1.0.0.0\r\n");

    fs::create_directories(fs::path(hostPath_).parent_path());
    fs::copy_file(KWO_HOSTPROGRAM_PATH, hostPath_);
    ::chmod(hostPath_.c_str(), 0755);
    testsupport::writeFile(hostPath_ + ".hold", player() + "\n");
    host_ = std::make_unique<ChildProcess>(Lines{hostPath_, "60"}, "/dev/null", "/dev/null");
    ASSERT_TRUE(host_->started());
    ASSERT_TRUE(WaitForHostStarts(1)) << "the hosting program did not start";
    hostPid_ = host_->pid();
    ASSERT_EQ(HostStarts()[0], "started " + std::to_string(hostPid_) + " player 1.0.0.0");
    ASSERT_TRUE(serve("2.0.0.0", global));
    cabinetsBefore_ = CabinetRequests();
  }

  // One line per start of the hosting program: "started PID CONTENT OF player.dat".
  Lines HostStarts() const { return linesOfFile(hostPath_ + ".log"); }
  // The process ids of the starts after the test's own.
  std::vector<pid_t> RestartedHosts() const {
    std::vector<pid_t> pids;
    const Lines starts = HostStarts();
    for (std::size_t i = 1; i < starts.size(); ++i)
      pids.push_back(std::atoi(starts[i].c_str() + std::string("started ").size()));
    return pids;
  }
  bool WaitForHostStarts(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (HostStarts().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(20));
    return HostStarts().size() >= count;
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
    page_ = m().startScript("restart.js", {localIni_, url_, "1", hostPath_, detailUrl}, "page");
    ASSERT_TRUE(page_->started());
  }
  ScriptRun PageOutput() const {
    return {page_->exitCode(), false, readFile(m().root() + "page.out"), readFile(m().root() + "page.err")};
  }
  std::string Situation() const { return describe(PageOutput()) + "--- trace\n" + m().traceText(); }

  // Waits for the restart question and answers it from the keyboard, with the button's access
  // key (Alt+Y for Yes, Alt+N for No), as a user does.
  void AnswerQuestion(const std::string& accessKey) {
    const std::string dialog = display_->waitForWindow(kQuestionCaption, seconds(30));
    ASSERT_FALSE(dialog.empty()) << "no restart question\n" << Situation();
    // The question waits for the user: the hosting program runs, nothing is installed yet.
    EXPECT_FALSE(host_->ended());
    EXPECT_EQ(readFile(player()), "player 1.0.0.0\r\n");
    EXPECT_FALSE(page_->ended());
    testsupport::ProgramRun focus = display_->xdotool({"windowfocus", "--sync", dialog});
    ASSERT_EQ(focus.exitCode, 0) << focus.err;
    testsupport::ProgramRun key = display_->xdotool({"key", "--clearmodifiers", "alt+" + accessKey});
    ASSERT_EQ(key.exitCode, 0) << key.err;
    EXPECT_TRUE(display_->waitUntilGone(kQuestionCaption, seconds(10))) << "the question stayed";
  }

  ScriptRun WaitForPage() {
    EXPECT_TRUE(page_->wait(seconds(60))) << Situation();
    return PageOutput();
  }

  std::unique_ptr<UpdateMachine> machine_;
  std::unique_ptr<testsupport::XServer> display_;
  std::unique_ptr<ChildProcess> host_;
  std::unique_ptr<ChildProcess> page_;
  std::string localIni_, url_, hostPath_;
  pid_t hostPid_ = -1;
  int cabinetsBefore_ = 0;
};

TEST_F(RestartThroughKwohost, YesStopsTheHostingProgramInstallsAndStartsItAgain) {
  // force=1: no offer in the notifier, the run goes straight to the files.
  ASSERT_NO_FATAL_FAILURE(InstallAndStartHost({"Must=1", "force=1"}));
  ASSERT_NO_FATAL_FAILURE(StartPage());
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("y"));

  ScriptRun r = WaitForPage();
  ASSERT_EQ(r.exitCode, 1) << Situation();
  EXPECT_EQ(r.linesOf("UpdateResult "), Lines{"1"});
  EXPECT_TRUE(r.linesOf("SendStatus ").empty()) << "an interactive run sends no final status";

  // The hosting program was stopped (killed, as the control ends it) ...
  ASSERT_TRUE(host_->wait(seconds(5))) << Situation();
  EXPECT_EQ(host_->exitCode(), 128 + SIGKILL);
  // ... the files were put in place and the records applied ...
  EXPECT_EQ(readFile(player()), "player 2.0.0.0\r\n");
  EXPECT_EQ(readFile(skin()), "skin 2.0.0.0\r\n");
  EXPECT_EQ(platform::ini::readString(localIni_, "Global", "TotalVersion"), "2.0.0.0");
  EXPECT_FALSE(UpdateMachine::registryKeyExists("Software\\Firmco\\LocalUpdate\\player_update.ini"));
  // ... and the program was started again from its path, and holds the new file.
  ASSERT_TRUE(WaitForHostStarts(2)) << Situation();
  const Lines starts = HostStarts();
  ASSERT_EQ(starts.size(), 2u);
  const pid_t again = RestartedHosts().at(0);
  EXPECT_NE(again, hostPid_);
  EXPECT_EQ(starts[1], "started " + std::to_string(again) + " player 2.0.0.0");
  std::error_code gone;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(again) + "/exe", gone).string(), hostPath_);

  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("Open Failed " + player()), std::string::npos) << trace;
  EXPECT_NE(trace.find("KillVeltraPlayer succeed"), std::string::npos) << trace;
  EXPECT_NE(trace.find("StartProgram " + hostPath_), std::string::npos) << trace;
}

TEST_F(RestartThroughKwohost, TheOfferWaitsForItsClickThenNoLeavesEverythingForTheNextStart) {
  // force=0: the run offers the update in the notifier first and waits for the user.
  ASSERT_NO_FATAL_FAILURE(InstallAndStartHost({"Must=1"}));
  ASSERT_NO_FATAL_FAILURE(StartPage());

  const std::string notifier = display_->waitForWindow(kNotifierTitle, seconds(30));
  ASSERT_FALSE(notifier.empty()) << "no notifier\n" << Situation();
  // Once it has slid in, its place stays put while it waits for the click. Still for half a
  // second: a loaded machine can pause the slide for a moment.
  int x = 0, y = 0, width = 0, height = 0, lastY = -1;
  for (int i = 0, still = 0; i < 200 && still < 5; ++i) {
    lastY = y;
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(display_->geometry(notifier, x, y, width, height));
    still = y == lastY ? still + 1 : 0;
  }
  ASSERT_GT(width, 40);
  ASSERT_GT(height, 40);

  // A click on the link line (its bottom strip) opens the detail page, here none: the offer
  // is not answered by it.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", notifier, std::to_string(width / 2),
                               std::to_string(height - 16), "click", "1"}).exitCode, 0);
  // The click has been handled once the notifier says why it opens nothing (a slow machine
  // may take a while).
  const std::string refusal = "升级详细信息地址 '' 不是网页, 不打开.";
  for (int i = 0; i < 100 && m().traceText().find(refusal) == std::string::npos; ++i)
    std::this_thread::sleep_for(milliseconds(100));
  EXPECT_NE(m().traceText().find(refusal), std::string::npos) << m().traceText();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(CabinetRequests(), cabinetsBefore_) << "the run went on without an answer\n" << m().site().requests();
  EXPECT_FALSE(page_->ended());
  EXPECT_EQ(display_->findWindows(kNotifierTitle), Lines{notifier}) << "the link leaves the notifier in place";

  // A click on its body answers the offer: the notifier goes and the run fetches the modules.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", notifier, "30", "40", "click", "1"}).exitCode, 0);
  EXPECT_TRUE(display_->waitUntilGone(kNotifierTitle, seconds(10)));
  ASSERT_NO_FATAL_FAILURE(AnswerQuestion("n"));
  EXPECT_EQ(CabinetRequests(), cabinetsBefore_ + 2) << m().site().requests();

  ScriptRun r = WaitForPage();
  ASSERT_EQ(r.exitCode, 2) << Situation();
  EXPECT_EQ(r.linesOf("UpdateResult "), Lines{"2"});
  // Nothing was stopped, started or replaced; the records wait for the next start.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_FALSE(host_->ended());
  EXPECT_EQ(HostStarts().size(), 1u);
  EXPECT_EQ(readFile(player()), "player 1.0.0.0\r\n");
  EXPECT_EQ(readFile(skin()), "skin 1.0.0.0\r\n");
  EXPECT_EQ(platform::ini::readString(localIni_, "Global", "TotalVersion"), "1.0.0.0");
  EXPECT_TRUE(UpdateMachine::registryKeyExists("Software\\Firmco\\LocalUpdate\\player_update.ini"));
  const std::string trace = m().traceText();
  EXPECT_NE(trace.find("升级成功,但是需要重启程序才能生效"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("KillVeltraPlayer"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("StartProgram"), std::string::npos) << trace;
}

}  // namespace

}  // namespace kwoupgrade::test
