/*
 * Shared fixture of the restart tests. SetUp builds the update machine and a 1024x768 X server
 * with xdotool, skipping when either reports a reason, and fixes the paths of the local
 * descriptor, its URL, the hosting program and the restart helper. Tests call serve and
 * InstallVersionOneAndProgram before starting the program. Starts of the program are read back
 * from its .log file, while the helper is found by walking the process list. The window helpers
 * wait for a title regex on the display, then drive the window with xdotool. TearDown kills the
 * helper and restarted copies by id before releasing the program, display and machine.
 */
#include "restart_stage.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/ini/ini.h"
#include "platform/process/processes.h"
#include "support/temp_dir.h"
#include "updatecontrol/install/restart_request.h"

namespace kwoupgrade::test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testsupport::readFile;

void RestartStage::SetUp() {
  machine_ = std::make_unique<testsupport::UpdateMachine>();
  if (!machine_->skipReason().empty()) GTEST_SKIP() << machine_->skipReason();
  ASSERT_TRUE(machine_->ready()) << machine_->error();
  display_ = std::make_unique<testsupport::XServer>(
      testsupport::XServerOptions{.width = 1024, .height = 768, .xdotool = true});
  if (!display_->skipReason().empty()) GTEST_SKIP() << display_->skipReason();
  ASSERT_TRUE(display_->ok()) << display_->error();
  localIni_ = m().productFolder() + "player_update.ini";
  url_ = m().site().url("player_update.ini");
  // A folder name with a blank, as programs are commonly installed.
  programPath_ = m().productFolder() + "Veltra Player/player";
  // The helper sits in the control folder under its fixed file name; HelperRuns and TearDown find
  // it by this path.
  helperPath_ = m().controlFolder() + kRestartHelperFileName;
}

// A test that stops between its setenv and unsetenv would otherwise leave the variable to the
// tests run after it in this process.
void RestartStage::TearDown() {
  ::unsetenv("KWO_RESTART_HELPER_STOP");
  // The helper and the copies of the program started again are not the test's children: each
  // is ended by its id while it still runs its file (a copy would end by itself after 30 s).
  for (const auto& p : platform::process::listProcesses())
    if (platform::process::sameFile(p.exePath, helperPath_)) platform::process::killProcess(p.pid);
  // runsFile is checked first, so a pid that was reused after a copy ended is not killed.
  for (pid_t pid : ProgramStartPids())
    if (platform::process::runsFile(pid, programPath_)) platform::process::killProcess(pid);
  program_.reset();  // its process group: the program and a page in its child
  display_.reset();
  machine_.reset();
}

bool RestartStage::serve(const std::string& version, const Lines& global) {
  testsupport::Module player{"player.dat", version, "player " + version + "\r\n"};
  // Type 1 modules: player.dat goes to the product folder root, skin.dat under its subPath
  // "skins", matching player() and skin().
  player.type = 1;
  testsupport::Module skin{"skin.dat", version, "skin " + version + "\r\n"};
  skin.type = 1;
  skin.subPath = "skins";
  Lines all{"TotalVersion=" + version};
  all.insert(all.end(), global.begin(), global.end());
  return m().writeDescriptor("player_update.ini", all, {player, skin});
}

void RestartStage::InstallVersionOneAndProgram(const Lines& global) {
  ASSERT_TRUE(serve("1.0.0.0", global));
  testsupport::ScriptRun installed = m().runScript("restart.js", {localIni_, url_, "0", ""});
  ASSERT_EQ(installed.exitCode, 1) << testsupport::describe(installed);
  ASSERT_EQ(readFile(player()), "player 1.0.0.0\r\n");
  fs::create_directories(fs::path(programPath_).parent_path());
  fs::copy_file(KWO_HOSTPROGRAM_PATH, programPath_);
  ::chmod(programPath_.c_str(), 0755);
  // The .hold file names player.dat, the file the hosting program keeps open while it runs.
  testsupport::writeFile(programPath_ + ".hold", player() + "\n");
}

Lines RestartStage::ProgramStartLines() const {
  Lines lines;
  std::istringstream text(readFile(programPath_ + ".log"));
  for (std::string line; std::getline(text, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<pid_t> RestartStage::ProgramStartPids() const {
  std::vector<pid_t> pids;
  for (const std::string& line : ProgramStartLines())
    pids.push_back(std::atoi(line.c_str() + std::string("started ").size()));
  return pids;
}

bool RestartStage::HelperRuns() const {
  for (const auto& p : platform::process::listProcesses())
    if (platform::process::sameFile(p.exePath, helperPath_)) return true;
  return false;
}

std::string RestartStage::PageOut() const { return readFile(m().root() + "page.out"); }
std::string RestartStage::PageErr() const { return readFile(m().root() + "page.err"); }

std::string RestartStage::Situation() const {
  return "--- page stdout\n" + PageOut() + "--- page stderr\n" + PageErr() + "--- trace\n" + m().traceText();
}

void RestartStage::WaitForSettledNotifier(std::string& notifier, int& width, int& height) {
  notifier = display_->waitForWindow(kNotifierTitle, seconds(30));
  ASSERT_FALSE(notifier.empty()) << "no notifier\n" << Situation();
  // Once it has slid in, its place stays put while it waits for the click. Still for half a
  // second: a loaded machine can pause the slide for a moment.
  int x = 0, y = 0, lastY = -1;
  // Samples the position every 100 ms, at most 200 times (20 s), and stops once y has held for 5
  // samples in a row; e.g. y = 700, 650, 600, 600, 600, 600, 600 stops after the fifth 600. If it
  // never settles the loop just ends with the last geometry.
  for (int i = 0, still = 0; i < 200 && still < 5; ++i) {
    lastY = y;
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(display_->geometry(notifier, x, y, width, height));
    still = y == lastY ? still + 1 : 0;
  }
}

void RestartStage::ClickOfferBody(const std::string& notifier) {
  // (30, 40) in window coordinates lies in the body, above the link strip at the bottom.
  ASSERT_EQ(display_->xdotool({"mousemove", "--window", notifier, "30", "40", "click", "1"}).exitCode, 0);
  EXPECT_TRUE(display_->waitUntilGone(kNotifierTitle, seconds(10)));
}

void RestartStage::WaitForQuestion(std::string& dialog) {
  dialog = display_->waitForWindow(kQuestionCaption, seconds(30));
  ASSERT_FALSE(dialog.empty()) << "no restart question\n" << Situation();
  EXPECT_TRUE(program_->running()) << "killed before the answer";
}

void RestartStage::PressAccessKey(const std::string& dialog, const std::string& accessKey) {
  // --sync waits until the dialog has the focus, so the key press cannot reach another window;
  // --clearmodifiers releases held modifiers so only Alt is combined with the key.
  testsupport::ProgramRun focus = display_->xdotool({"windowfocus", "--sync", dialog});
  ASSERT_EQ(focus.exitCode, 0) << focus.err;
  testsupport::ProgramRun key = display_->xdotool({"key", "--clearmodifiers", "alt+" + accessKey});
  ASSERT_EQ(key.exitCode, 0) << key.err;
}

void RestartStage::ExpectInstalledVersion(const std::string& version) const {
  EXPECT_EQ(readFile(player()), "player " + version + "\r\n");
  EXPECT_EQ(readFile(skin()), "skin " + version + "\r\n");
  EXPECT_EQ(platform::ini::readString(localIni_, "Global", "TotalVersion"), version);
}

}  // namespace kwoupgrade::test
