// Start-up and single instance of the game box.
#include <filesystem>
#include <thread>

#include "plumo_fixture.h"

namespace plumo::test {
namespace {

class StartUp : public PlumoTest {};

TEST_F(StartUp, OpensTheHomeTabAndSendsTheStartPair) {
  startPlumo();
  ASSERT_TRUE(waitStarted());
  State s = state();
  EXPECT_EQ(s["tabs"], "1");
  EXPECT_EQ(s["active"], "0");
  EXPECT_EQ(s["tab0.caption"], "盒子首页");  // the home page has no title of its own
  EXPECT_EQ(s["tab0.current"], http_->url("/box/"));
  EXPECT_EQ(s["hotkey"], "1");
  EXPECT_EQ(visibleWindows().size(), 1u);

  // One "start" record to each of the two log servers (both are this listener).
  auto all = datagrams(2);
  auto starts = udp_->withEvent("start");
  ASSERT_EQ(starts.size(), 2u);
  for (const auto& record : starts) {
    auto f = recordFields(record);
    ASSERT_EQ(f.size(), 7u) << record;
    EXPECT_EQ(f[0], "Plumo");
    EXPECT_EQ(f[2], "");
    EXPECT_EQ(f[3], "222|1.0.1.5");  // no PlumoReg.ini: default ver, then the program's own version
    EXPECT_EQ(f[4], "111");
    EXPECT_EQ(f[5], "|||");
  }
  // The portal's pages were asked for: the login pane and the first tab.
  auto requests = http_->requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/box/login.html"), requests.end());
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/box/"), requests.end());

  // The picture of the main window kept with the build, once the panes have drawn: the
  // screen is taken until two pictures a moment apart are the same.
  std::string artifacts = std::string(KWO_BINARY_DIR) + "/artifacts/";
  std::filesystem::create_directories(artifacts);
  std::string picture = artifacts + "plumo-main-window.png", previous;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(snapshot(picture));
    std::string now = testsupport::readFile(picture);
    if (now == previous) break;
    previous = now;
    std::this_thread::sleep_for(300ms);
  }

  EXPECT_EQ(stopPlumo(), 0);
  EXPECT_EQ(udp_->withEvent("stop").size(), 2u);
}

TEST_F(StartUp, RegistrationFileFillsTheRecordTail) {
  writeProgramFile("PlumoReg.ini", "[main]\nid=A7\nver=9.1\n");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  datagrams(2);
  auto starts = udp_->withEvent("start");
  ASSERT_EQ(starts.size(), 2u);
  auto f = recordFields(starts[0]);
  ASSERT_EQ(f.size(), 7u);
  EXPECT_EQ(f[3], "9.1|1.0.1.5");
  EXPECT_EQ(f[4], "A7");
  EXPECT_EQ(std::count(f[5].begin(), f[5].end(), '|'), 3);
  EXPECT_GT(f[5].size(), 3u);  // created, modified and started times
}

TEST_F(StartUp, SecondInstanceLeavesWithoutWindowOrRecord) {
  startPlumo();
  ASSERT_TRUE(waitStarted());
  datagrams(2);

  ChildProcess second;
  Env env = plumoEnv({{"PLUMO_TEST_STATE_FILE", temp_->path() + "second-state.txt"}});
  ASSERT_TRUE(second.start({programDir_ + "plumo"}, env, temp_->path() + "work"));
  EXPECT_EQ(second.exitCodeWithin(10s), 0);
  EXPECT_FALSE(std::filesystem::exists(temp_->path() + "second-state.txt"));
  EXPECT_EQ(visibleWindows().size(), 1u);
  // No start record beyond the first instance's pair arrives.
  datagrams(100, 1500ms);
  EXPECT_EQ(udp_->withEvent("start").size(), 2u);
  EXPECT_EQ(state()["pid"], std::to_string(plumo_.pid()));
}

}  // namespace
}  // namespace plumo::test
