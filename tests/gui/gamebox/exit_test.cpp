// The end of the game box: never lost and never held. A quit while a message box is open closes
// the box and runs the shutdown; a SIGTERM before the window exists ends the program at once;
// and the order of the exit: "stop" before the engine's Stop, the open tabs' "show_end" after.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fake_desktop.h"
#include "support/child_process.h"
#include "plumo_fixture.h"

namespace plumo::test {
namespace {

std::string eventOf(const std::string& record) {
  auto f = recordFields(record);
  return f.size() > 1 ? f[1] : "";
}

enum class QuitBy { Sigterm, Sighup, TrayMenuClose, SessionEnd };

struct QuitCase {
  const char* name;
  QuitBy by;
};

void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class QuitWithMessageBoxOpen : public PlumoTest, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWithMessageBoxOpen, ClosesTheBoxAndShutsDown) {
  std::unique_ptr<FakeDesktop> desktop;
  const QuitBy by = GetParam().by;
  if (by == QuitBy::SessionEnd) {
    desktop = std::make_unique<FakeDesktop>(busAddress_, FakeDesktop::Services{.sessionManager = true});
    ASSERT_TRUE(desktop->ready());
  }
  if (by == QuitBy::TrayMenuClose) startTray();
  // The top bar saves the home page, which declares no game: "不能保存当前网页！稍后再试！".
  writeProgramFile("leftview/top.html",
                   "<html><body>top<script>setTimeout(function () { location.href = 'top.html#Collect'; }, 300);"
                   "</script></body></html>");
  std::string engineLog = temp_->path() + "engine.log";
  copyIntoProgram(RECORDING_AD_ENGINE_PATH, "KESTRAD.DLL");
  startPlumo({{"AD_ENGINE_TEST_LOG", engineLog}});
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("message.open", "1"));
  ASSERT_EQ(state()["message"], "不能保存当前网页！稍后再试！");

  switch (by) {
    case QuitBy::Sigterm: plumo_.signal(SIGTERM); break;
    case QuitBy::Sighup: plumo_.signal(SIGHUP); break;
    case QuitBy::TrayMenuClose: {
      chooseCloseInTrayMenu();
      break;
    }
    case QuitBy::SessionEnd:
      ASSERT_FALSE(desktop->sessionClient().empty());
      ASSERT_TRUE(desktop->stopSession());
      break;
  }
  ASSERT_EQ(plumo_.exitCodeWithin(20s), 0) << "the shutdown was held\n" << testsupport::readFile(temp_->path() + "plumo.log");
  datagrams(100, 500ms);
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
  auto engine = testsupport::readLines(engineLog);
  EXPECT_EQ(std::count_if(engine.begin(), engine.end(), [](const std::string& l) { return l.rfind("Stop ", 0) == 0; }), 1);
}

INSTANTIATE_TEST_SUITE_P(Requests, QuitWithMessageBoxOpen,
                         ::testing::Values(QuitCase{"Sigterm", QuitBy::Sigterm}, QuitCase{"Sighup", QuitBy::Sighup},
                                           QuitCase{"TrayMenuClose", QuitBy::TrayMenuClose},
                                           QuitCase{"SessionEnd", QuitBy::SessionEnd}),
                         [](const auto& info) { return std::string(info.param.name); });

class Exit : public PlumoTest {};

// The SIGTERM is sent at once and kept pending (blocked) until plumo can take it, so it arrives
// before any window can exist, however fast the program starts.
TEST_F(Exit, SigtermBeforeTheWindowEndsTheProgramWithoutRecords) {
  sigset_t term, old;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
  startPlumo();
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  plumo_.signal(SIGTERM);
  EXPECT_EQ(plumo_.exitCodeWithin(20s), 0);
  EXPECT_FALSE(std::filesystem::exists(stateFile_)) << "a window was made";
  // Neither "start" nor "stop": the program never started.
  EXPECT_TRUE(datagrams(1, 1000ms).empty());
}

// The gated engine holds the shutdown in its Stop until the test has seen what arrived by then.
TEST_F(Exit, StopIsSentBeforeTheEngineStopsAndTheTabsEndAfter) {
  writeSite("box/index.html", "<html><head><title>Home</title></head><body>"
                              "<script>window.open('/games/one.html');</script></body></html>");
  writeSite("games/one.html", "<html><head><title>One</title></head><body>one</body></html>");
  std::string engineLog = temp_->path() + "engine.log", gate = temp_->path() + "gate";
  copyIntoProgram(GATED_AD_ENGINE_PATH, "KESTRAD.DLL");
  startPlumo({{"AD_ENGINE_TEST_LOG", engineLog}, {"AD_ENGINE_TEST_GATE", gate}});
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab1.caption", "One"));
  datagrams(6);  // "start" and both tabs' "show_begin", to each of the two log servers
  plumo_.signal(SIGTERM);

  // While the engine's Stop holds the shutdown: "stop" has arrived, no tab has ended.
  ASSERT_TRUE(waitState([&](const State&) {
    auto e = testsupport::readLines(engineLog);
    return std::find(e.begin(), e.end(), "Stop 4711") != e.end();
  }, 10s));
  datagrams(8, 10s);
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
  EXPECT_TRUE(udp_->withEvent("show_end").empty());
  std::ofstream(gate) << "go";

  ASSERT_EQ(plumo_.exitCodeWithin(20s), 0);
  auto all = datagrams(12, 10s);
  EXPECT_EQ(testsupport::readLines(engineLog), (std::vector<std::string>{"Init -> 4711", "Stop 4711", "Stop released", "Quit 4711 -> 1"}));
  std::vector<std::string> ending;
  for (const auto& r : all)
    if (eventOf(r) == "stop" || eventOf(r) == "show_end") ending.push_back(eventOf(r));
  EXPECT_EQ(ending, (std::vector<std::string>{"stop", "stop", "show_end", "show_end", "show_end", "show_end"}));
  std::vector<std::string> ended;
  for (const auto& r : udp_->withEvent("show_end")) ended.push_back(recordFields(r)[2]);
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<std::string>{http_->url("/box/"), http_->url("/box/"), http_->url("/games/one.html"),
                                              http_->url("/games/one.html")}));
}

// The status bar's text, and its bare form when the program carries no version block.
TEST_F(Exit, StatusBarShowsTheVersionOrNothingAfterIt) {
  struct Case {
    const char* name;
    bool stripped;
    const char* status;
    const char* recordVersion;
  } cases[] = {{"versioned", false, "Ver: 1.0.1.5", "222|1.0.1.5"}, {"no version block", true, "Ver: ", "222|"}};
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++runs;
    if (c.stripped) {
      testsupport::ProgramRun strip =
          testsupport::runProgram({"objcopy", "--remove-section", ".note.kwo_version", programDir_ + "plumo"});
      ASSERT_EQ(strip.exitCode, 0) << strip.err;
    }
    std::filesystem::remove(stateFile_);
    startPlumo();
    ASSERT_TRUE(waitStarted());
    EXPECT_EQ(state()["status"], c.status);
    datagrams(100, 300ms);
    auto starts = udp_->withEvent("start");
    for (int i = 0; i < 50 && starts.size() < 2 * runs; ++i) {
      datagrams(100, 100ms);
      starts = udp_->withEvent("start");
    }
    ASSERT_EQ(starts.size(), 2 * runs);
    EXPECT_EQ(recordFields(starts.back())[3], c.recordVersion);
    ASSERT_EQ(stopPlumo(), 0);
  }
}

}  // namespace
}  // namespace plumo::test
