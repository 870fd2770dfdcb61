// The stage of the restart tests: a machine (tests/support/update_machine.h) on which the
// product, player.dat and skins/skin.dat, is installed at 1.0.0.0 from player_update.ini; the
// hosting program (the hostprogram fixture) copied into the product's folder, where it holds
// player.dat while it runs and logs each of its starts; and an X server of the test's own, on
// which kwohost shows the control's real notifier and restart question and the test answers
// them with xdotool, with a click or a key press as a user does.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/update_machine.h"
#include "support/x_server.h"

namespace kwoupgrade::test {

using Lines = std::vector<std::string>;

inline constexpr const char* kNotifierTitle = "^VELTRA$";
inline constexpr const char* kQuestionCaption = "^Veltra 网络电视$";
inline constexpr const char* kLocalUpdateKey = "Software\\Firmco\\LocalUpdate\\player_update.ini";
inline constexpr const char* kVersionKey = "Software\\Firmco\\version\\player_update.ini";

// How often the tests look again at what other processes bring about: reading the trace or
// walking /proc every few milliseconds would take the cores from the programs under test.
inline constexpr int kPollMs = 20;

class RestartStage : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  testsupport::UpdateMachine& m() const { return *machine_; }
  std::string player() const { return m().productFolder() + "player.dat"; }
  std::string skin() const { return m().productFolder() + "skins/skin.dat"; }

  // The product at `version` on the server, [Global] with `global` besides its TotalVersion.
  bool serve(const std::string& version, const Lines& global);
  // Installs version 1.0.0.0 (headless, mode 0) and puts the hosting program in place, not yet
  // started.
  void InstallVersionOneAndProgram(const Lines& global);

  // One line per start of the hosting program: "started PID CONTENT OF player.dat".
  Lines ProgramStartLines() const;
  // The process ids of those starts, the first one's included.
  std::vector<pid_t> ProgramStartPids() const;
  bool HelperRuns() const;

  std::string PageOut() const;
  std::string PageErr() const;
  // What a failure shows: the page's output and the trace.
  std::string Situation() const;

  // Waits for the notifier that offers the update until it has slid in; its id and size.
  void WaitForSettledNotifier(std::string& notifier, int& width, int& height);
  // A click on the notifier's body answers the offer: the notifier goes.
  void ClickOfferBody(const std::string& notifier);
  // Waits for the restart question; the hosting program still runs while it is asked.
  void WaitForQuestion(std::string& dialog);
  // Answers it from the keyboard with a button's access key (Alt+Y for Yes, Alt+N for No).
  void PressAccessKey(const std::string& dialog, const std::string& accessKey);

  // player.dat, skin.dat and the local descriptor's TotalVersion, all at `version`.
  void ExpectInstalledVersion(const std::string& version) const;

  std::unique_ptr<testsupport::UpdateMachine> machine_;
  std::unique_ptr<testsupport::XServer> display_;
  // The hosting program as the test started it (with the page in its child, or beside it).
  std::unique_ptr<testsupport::ChildProcess> program_;
  std::string localIni_, url_, programPath_, helperPath_;
};

}  // namespace kwoupgrade::test
