// The ways the game box ends, each running the shutdown sequence exactly once, and the
// advertising engine's wait at the end.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_desktop.h"
#include "plumo_fixture.h"
#include "x11_close.h"

namespace plumo::test {
namespace {

// rfind at position 0 is a prefix test, so "Stop 4711" matches "Stop ", while a line merely
// containing "Stop " elsewhere does not.
std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

enum class Ending { Sigterm, Sighup, CloseButton, TrayMenuClose, SessionEnd };

struct EndingCase {
  const char* name;
  Ending ending;
};

// Lets gtest print a case by its name in failure messages instead of by its bytes.
void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class Shutdown : public PlumoTest, public ::testing::WithParamInterface<EndingCase> {
 protected:
  std::string engineLog() const { return temp_->path() + "engine.log"; }
  // Installs the recording engine as KESTRAD.DLL in the program folder. quitZeros is the number of
  // Quit calls that answer 0 before one answers 1: withEngine(0) expects a single Quit, and
  // withEngine(2) expects three.
  Env withEngine(int quitZeros) {
    copyIntoProgram(RECORDING_AD_ENGINE_PATH, "KESTRAD.DLL");
    return {{"AD_ENGINE_TEST_LOG", engineLog()}, {"AD_ENGINE_TEST_QUIT_ZEROS", std::to_string(quitZeros)}};
  }
};

TEST_P(Shutdown, RunsOnce) {
  std::unique_ptr<FakeDesktop> desktop;
  const Ending ending = GetParam().ending;
  // The session manager must be on the bus before plumo starts, so plumo can register with it; the
  // tray is started early for the same reason.
  if (ending == Ending::SessionEnd) {
    desktop = std::make_unique<FakeDesktop>(busAddress_, FakeDesktop::Services{.sessionManager = true});
    ASSERT_TRUE(desktop->ready());
  }
  if (ending == Ending::TrayMenuClose) startTray();
  startPlumo(withEngine(0));
  ASSERT_TRUE(waitStarted());

  switch (ending) {
    case Ending::Sigterm: plumo_.signal(SIGTERM); break;
    case Ending::Sighup: plumo_.signal(SIGHUP); break;
    case Ending::CloseButton: {
      auto windows = visibleWindows();
      ASSERT_EQ(windows.size(), 1u);
      ASSERT_TRUE(closeWindowLikeWindowManager(display_, windows[0]));
      break;
    }
    case Ending::TrayMenuClose: {
      chooseCloseInTrayMenu();
      break;
    }
    case Ending::SessionEnd:
      ASSERT_FALSE(desktop->sessionClient().empty()) << "plumo did not register with the session manager";
      ASSERT_TRUE(desktop->stopSession());
      break;
  }
  // A second ending while the first is under way changes nothing.
  plumo_.signal(SIGTERM);
  // Exit code 0 within 20 s, despite two endings, is the first half of the once-only check.
  ASSERT_EQ(plumo_.exitCodeWithin(20s), 0);

  // The result is unused. The call mainly waits up to 500 ms, so that a duplicate stop record sent
  // late would still be counted.
  datagrams(100, 500ms);
  // Two stop records mean one per log server, so the shutdown sequence ran exactly once.
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
  auto engine = testsupport::readLines(engineLog());
  EXPECT_EQ(startingWith(engine, "Stop ").size(), 1u);
  EXPECT_EQ(startingWith(engine, "Quit ").size(), 1u);
}

// The test names come from each case's name, giving, for example,
// Endings/Shutdown.RunsOnce/Sigterm.
INSTANTIATE_TEST_SUITE_P(Endings, Shutdown,
                         ::testing::Values(EndingCase{"Sigterm", Ending::Sigterm}, EndingCase{"Sighup", Ending::Sighup},
                                           EndingCase{"CloseButton", Ending::CloseButton},
                                           EndingCase{"TrayMenuClose", Ending::TrayMenuClose},
                                           EndingCase{"SessionEnd", Ending::SessionEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses Shutdown's engine helpers in plain TEST_F tests, without parameters.
class AdEngine : public Shutdown {};

TEST_F(AdEngine, StartedWithItsArgumentsAndWaitedForUntilQuitSaysOne) {
  startPlumo(withEngine(2));
  ASSERT_TRUE(waitStarted());
  ASSERT_EQ(stopPlumo(), 0);

  auto engine = testsupport::readLines(engineLog());
  auto init = startingWith(engine, "Init ");
  ASSERT_EQ(init.size(), 1u);
  std::string base = http_->url("/");
  EXPECT_EQ(init[0], "Init 03type=9,times=10,level=1,interval=300,width=300,height=200,dur=100,wait=3,url=" + base +
                         "2009/kwo/qipao/swf/frame_qipao1.swf?url=20090327171521.xml ,border=1,color=ffffff|" + base +
                         "2009/kwo/exit/exit1.htm||veltra -> 4711");
  EXPECT_TRUE(startingWith(engine, "Work").empty());  // resolved, never called
  ASSERT_EQ(startingWith(engine, "Stop ").size(), 1u);
  auto quits = startingWith(engine, "Quit ");
  ASSERT_EQ(quits.size(), 3u);
  // The first 14 characters are exactly "Quit 4711 -> N"; substr(14) below checks the rest of each
  // line.
  EXPECT_EQ(quits[0].substr(0, 14), "Quit 4711 -> 0");
  EXPECT_EQ(quits[1].substr(0, 14), "Quit 4711 -> 0");
  EXPECT_EQ(quits[2].substr(0, 14), "Quit 4711 -> 1");
  // Stop comes before the first Quit, and the GUI's events were served between the Quit calls.
  EXPECT_LT(std::find(engine.begin(), engine.end(), "Stop 4711"), std::find(engine.begin(), engine.end(), quits[0]));
  EXPECT_EQ(quits[1].substr(14), " passes=1");
  EXPECT_EQ(quits[2].substr(14), " passes=1");
  datagrams(100, 300ms);
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
}

TEST_F(AdEngine, EngineWithoutStopAndQuitIsNeitherCalledNorWaitedFor) {
  copyIntoProgram(PARTIAL_AD_ENGINE_PATH, "KESTRAD.DLL");
  startPlumo({{"AD_ENGINE_TEST_LOG", engineLog()}});
  ASSERT_TRUE(waitStarted());
  EXPECT_EQ(stopPlumo(), 0);
  // With the partial engine, the log holds only its Init line, so neither Stop nor Quit was
  // called.
  EXPECT_EQ(testsupport::readLines(engineLog()), std::vector<std::string>{"Init (partial)"});
}

TEST_F(AdEngine, NoEngineNoAdvertising) {
  startPlumo({{"AD_ENGINE_TEST_LOG", engineLog()}});
  ASSERT_TRUE(waitStarted());
  EXPECT_EQ(stopPlumo(), 0);
  // With no engine library installed, the engine log is never created, yet the start and stop
  // record pairs are still sent.
  EXPECT_FALSE(std::filesystem::exists(engineLog()));
  datagrams(100, 300ms);
  EXPECT_EQ(udp_->withEvent("start").size(), 2u);
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
}

}  // namespace
}  // namespace plumo::test
