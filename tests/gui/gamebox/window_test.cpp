// Hiding and showing the main window: the Ctrl+B boss key, the notification-area icon (XEmbed
// tray and StatusNotifierItem host) and its menu, and a desktop without a notification area.
#include <sstream>

#include "fake_desktop.h"
#include "plumo_fixture.h"

namespace plumo::test {
namespace {

class MainWindow : public PlumoTest {
 protected:
  // The window stays as it is for WINDOW (no change is coming).
  bool staysShown(std::chrono::milliseconds window) {
    return !waitState([](const State& s) { return s.at("window") != "shown"; }, window) &&
           visibleWindows().size() == 1;
  }
  void doubleClickTrayIcon() {
    std::istringstream g(state()["tray.geometry"]);
    int x = 0, y = 0, w = 0, h = 0;
    g >> x >> y >> w >> h;
    ASSERT_GT(w, 0) << "no tray icon geometry";
    xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "--repeat", "2", "--delay",
             "60", "1"});
  }
};

TEST_F(MainWindow, BossKeyHidesAndTrayIconBringsItBack) {
  startTray();
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tray", "xembed"));

  pressKeys({"ctrl+shift+b"});  // not exactly Ctrl: nothing happens
  EXPECT_TRUE(staysShown(1000ms));

  pressKeys({"ctrl+b"});
  ASSERT_TRUE(waitStateValue("window", "hidden"));
  EXPECT_TRUE(visibleWindows().empty());  // no window, so no taskbar button either

  pressKeys({"ctrl+b"});  // hiding a hidden window changes nothing
  EXPECT_FALSE(waitState([](const State& s) { return s.at("window") != "hidden"; }, 700ms));
  EXPECT_EQ(state()["tray"], "xembed");  // the icon stays

  doubleClickTrayIcon();
  ASSERT_TRUE(waitStateValue("window", "shown"));
  EXPECT_EQ(visibleWindows().size(), 1u);
}

TEST_F(MainWindow, TrayMenuShowsTheWindow) {
  startTray();
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tray", "xembed"));
  pressKeys({"ctrl+b"});
  ASSERT_TRUE(waitStateValue("window", "hidden"));

  std::istringstream g(state()["tray.geometry"]);
  int x = 0, y = 0, w = 0, h = 0;
  g >> x >> y >> w >> h;
  // Right button: the pop-up menu; its first item is "显示".
  xdotool({"mousemove", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "3"});
  ASSERT_TRUE(waitStateValue("menu", "shown"));
  pressKeys({"Down", "Return"});
  ASSERT_TRUE(waitStateValue("window", "shown"));
}

TEST_F(MainWindow, StatusNotifierHostShowsTheIcon) {
  FakeDesktop desktop(busAddress_, {.trayWatcher = true});
  ASSERT_TRUE(desktop.ready());
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tray", "sni"));
  EXPECT_FALSE(desktop.registeredItem().empty());

  pressKeys({"ctrl+b"});
  ASSERT_TRUE(waitStateValue("window", "hidden"));
  EXPECT_TRUE(visibleWindows().empty());

  ASSERT_TRUE(desktop.activateItem());
  ASSERT_TRUE(waitStateValue("window", "shown"));
}

TEST_F(MainWindow, WithoutNotificationAreaTheBossKeyMinimises) {
  startPlumo();
  ASSERT_TRUE(waitStarted());
  EXPECT_EQ(state()["tray"], "none");

  pressKeys({"ctrl+b"});
  ASSERT_TRUE(waitStateValue("window", "iconified"));
  // Not withdrawn: the window keeps its place on the taskbar, the one way back here.
  EXPECT_EQ(visibleWindows().size(), 1u);
}

}  // namespace
}  // namespace plumo::test
