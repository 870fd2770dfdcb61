// The stage of every game box GUI test: a private X server (Xvfb) and session bus, so tests
// running side by side never share a hot key grab, a tray or a single-instance lock; a private
// program folder (plumo, leftview/, plumo.conf) so the program folder is that folder; a loopback HTTP server
// for the portal pages and a loopback UDP port for both log servers.
//
// plumo is watched from outside: X (xdotool), its usage datagrams, the files it writes, and the
// state file it keeps when PLUMO_TEST_STATE_FILE is set (gamebox/test_state.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "gui_servers.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace plumo::test {

using State = std::map<std::string, std::string>;
using Env = testsupport::Environment;
using testsupport::ChildProcess;
using namespace std::chrono_literals;

class PlumoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  // Name of the program folder inside the test's folder.
  virtual std::string programFolderName() const { return "program"; }
  void TearDown() override;

  // Writes a portal page (PATH relative to the site root, e.g. "box/index.html").
  void writeSite(const std::string& path, const std::string& content);
  // Writes a file into the program folder.
  void writeProgramFile(const std::string& name, const std::string& content);
  // Copies FROM into the program folder as NAME (keeps it executable).
  void copyIntoProgram(const std::string& from, const std::string& name);

  // The environment plumo runs with (display, bus, private folders, state file) plus EXTRA.
  Env plumoEnv(const Env& extra = {}) const;
  // Starts plumo (the copy in the program folder) in CWD (default: the test's own folder).
  void startPlumo(const Env& extra = {}, const std::string& cwd = {});
  // Ends plumo with SIGTERM and returns its exit code (-1: it did not end within LIMIT).
  int stopPlumo(std::chrono::milliseconds limit = 20s);

  State state() const;
  // Polls the state file until PRED holds (true) or LIMIT passes (false); LAST gets the last state.
  bool waitState(const std::function<bool(const State&)>& pred, std::chrono::milliseconds limit = 30s,
                 State* last = nullptr);
  bool waitStateValue(const std::string& key, const std::string& value, std::chrono::milliseconds limit = 30s);
  // The start-up done: window shown, the three panes and the first tab loaded.
  bool waitStarted(std::chrono::milliseconds limit = 40s);

  // Runs xdotool on the private display; returns its output.
  std::string xdotool(const std::vector<std::string>& args, int* exit = nullptr) const;
  // Clicks the left button at XY ("x y", as the state file gives positions).
  void clickAt(const std::string& xy);
  // Presses keys with xdotool (e.g. "ctrl+b"). The first synthetic key press on a fresh X
  // server can be lost while the server's keyboard map is first set up, so a lone Shift goes
  // first, once per test; it means nothing to plumo.
  void pressKeys(const std::vector<std::string>& keys);
  // Opens the tray icon's menu with the right button and chooses "关闭" (needs startTray()).
  void chooseCloseInTrayMenu();
  // Ids of the visible windows titled TITLE exactly.
  std::vector<std::string> visibleWindows(const std::string& title = "Ludexa") const;
  // A system tray on the private display (trayer).
  void startTray();
  // Writes the screen as a PNG.
  bool snapshot(const std::string& path) const;
  // What the log servers received, after waiting for at least COUNT datagrams.
  std::vector<std::string> datagrams(std::size_t count, std::chrono::milliseconds limit = 10s) {
    return udp_->waitFor(count, limit);
  }

  std::unique_ptr<testsupport::TempDir> temp_;
  std::string programDir_;  // with trailing '/'
  std::string siteDir_;
  std::string stateFile_;
  std::string display_;     // ":<n>"
  std::string busAddress_;
  std::unique_ptr<HttpServer> http_;
  std::unique_ptr<UsageListener> udp_;
  std::unique_ptr<testsupport::XServer> xserver_;  // with the session bus and the tray
  ChildProcess plumo_;
  bool keyboardUsed_ = false;
};

}  // namespace plumo::test
