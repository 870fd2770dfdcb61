// FindTrayToolbar and RefreshTray on an X server of the test's own: without a display, without
// a tray manager, with a stand-in tray window that owns the tray selection, with Debian's
// trayer (whose selection owner is a hidden window beside the visible one), and with the
// server going away in the middle of a sweep.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process/module_path.h"
#include "platform/time/virtual_clock.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "updatecontrol/system/tray_refresh.h"

// Last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>

namespace kwoupgrade::test {

namespace {

using Lines = std::vector<std::string>;
using Point = std::pair<int, int>;

class HookedClock : public platform::VirtualClock {
 public:
  std::function<void(uint32_t)> beforeSleep;
  bool sleepFor(uint32_t ms, std::stop_token stop = {}) override {
    if (beforeSleep) beforeSleep(ms);
    return VirtualClock::sleepFor(ms, stop);
  }
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display = std::make_unique<testsupport::XServer>(testsupport::XServerOptions{.width = 640, .height = 480});
    if (!display->ok()) GTEST_SKIP() << "no X server of our own: " << display->skipReason() << display->error();
    if (const char* d = std::getenv("DISPLAY")) savedDisplay = d;
    ::setenv("DISPLAY", display->name().c_str(), 1);
    platform::setExecutablePathForTesting(dir.file("host.exe"));
    testsupport::writeFile(dir.file("host.ini"), "[Log]\r\nLog=1\r\n");
    platform::setClock(&clock);
    x = XOpenDisplay(display->name().c_str());
    ASSERT_NE(x, nullptr);
    root = DefaultRootWindow(x);
  }
  void TearDown() override {
    if (x) XCloseDisplay(x);
    platform::setClock(nullptr);
    platform::setExecutablePathForTesting("");
    if (savedDisplay.empty()) {
      ::unsetenv("DISPLAY");
    } else {
      ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    }
    display.reset();
  }

  Lines traceLines() const {
    Lines lines;
    if (!testsupport::fileExists(dir.file("host.log"))) return lines;
    std::string text = testsupport::readFile(dir.file("host.log"));
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find("\r\n", start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      lines.push_back(line.substr(line.find('\t') + 1));
      start = end + 2;
    }
    return lines;
  }
  void clearTrace() { std::filesystem::remove(dir.file("host.log")); }

  void putPointer(int px, int py) {
    XWarpPointer(x, None, root, 0, 0, 0, 0, px, py);
    XSync(x, False);
  }
  Point pointer() {
    Window r, c;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(x, root, &r, &c, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }

  // A window of this connection that owns the tray selection, mapped or not.
  Window standIn(int left, int top, int width, int height, bool mapped) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window w = XCreateWindow(x, root, left, top, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect, &attributes);
    XSetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False), w, CurrentTime);
    if (mapped) XMapWindow(x, w);
    XSync(x, False);
    return w;
  }

  void observe(Window w) {
    XSelectInput(x, w, PointerMotionMask);
    XSync(x, False);
  }
  // The pointer positions reported on the observed window since observe().
  std::vector<Point> motions() {
    XSync(x, False);
    std::vector<Point> points;
    while (XPending(x)) {
      XEvent e;
      XNextEvent(x, &e);
      if (e.type == MotionNotify) points.push_back({e.xmotion.x_root, e.xmotion.y_root});
    }
    return points;
  }

  // Every interior point of the rectangle, column by column, each column from the top.
  static std::vector<Point> sweepOf(int left, int top, int width, int height) {
    std::vector<Point> points;
    for (int px = 1; px < width - 1; ++px) {
      for (int py = 1; py < height - 1; ++py) points.push_back({left + px, top + py});
    }
    return points;
  }

  testsupport::TempDir dir;
  HookedClock clock;
  std::unique_ptr<testsupport::XServer> display;
  std::string savedDisplay;
  Display* x = nullptr;
  Window root = None;
};

TEST_F(TrayTest, WithoutADisplayOnlyTheLookupIsTraced) {
  for (const char* value : {static_cast<const char*>(nullptr), ":9999"}) {
    clearTrace();
    if (value) {
      ::setenv("DISPLAY", value, 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    RefreshTray();
    EXPECT_EQ(FindTrayToolbar(), 0u);
    EXPECT_EQ(traceLines(), (Lines{"RefreshTray", "fail@Shell_TrayWnd", "fail@Shell_TrayWnd"}))
        << (value ? value : "unset");
  }
}

TEST_F(TrayTest, WithoutATrayManagerOrAWindowToSweepThePointerStays) {
  putPointer(300, 200);
  RefreshTray();
  EXPECT_EQ(traceLines(), (Lines{"RefreshTray", "fail@TrayNotifyWnd"}));
  EXPECT_EQ(FindTrayToolbar(), 0u);

  clearTrace();
  Window hidden = standIn(10, 10, 50, 20, false);  // owns the selection, shows nothing
  observe(hidden);
  RefreshTray();
  EXPECT_EQ(traceLines(), (Lines{"RefreshTray", "fail@ToolbarWindow32"}));
  EXPECT_EQ(FindTrayToolbar(), 0u);
  EXPECT_EQ(pointer(), Point(300, 200));
  EXPECT_TRUE(motions().empty());
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(TrayTest, TheSweepVisitsEveryInteriorPointColumnByColumnAndPutsThePointerBack) {
  struct Case {
    int left, top, width, height;
  } cases[] = {{100, 50, 40, 12}, {5, 400, 3, 3}, {200, 300, 2, 9}};
  for (const auto& c : cases) {
    clearTrace();
    clock.clearRecords();
    putPointer(600, 20);
    Window tray = standIn(c.left, c.top, c.width, c.height, true);
    EXPECT_EQ(FindTrayToolbar(), tray);
    observe(tray);

    RefreshTray();

    EXPECT_EQ(motions(), sweepOf(c.left, c.top, c.width, c.height)) << c.width << "x" << c.height;
    EXPECT_EQ(pointer(), Point(600, 20));
    EXPECT_EQ(traceLines(), Lines{"RefreshTray"});
    // The one pause, after the middle column (there is none to pass in a 2 pixel wide window).
    EXPECT_EQ(clock.sleeps(), c.width / 2 < c.width - 1 && c.width > 2 ? std::vector<uint32_t>{1}
                                                                         : std::vector<uint32_t>{});
    XDestroyWindow(x, tray);
    XSync(x, False);
  }
}

TEST_F(TrayTest, TheMiddlePauseComesAfterTheMiddleColumn) {
  Window tray = standIn(50, 60, 10, 5, true);
  observe(tray);
  std::size_t movesBeforePause = 0;
  clock.beforeSleep = [&](uint32_t) {
    // A connection of its own sees what the server has done so far.
    Display* other = XOpenDisplay(display->name().c_str());
    Window r, c;
    int rx = -1, ry = -1, wx, wy;
    unsigned mask;
    XQueryPointer(other, DefaultRootWindow(other), &r, &c, &rx, &ry, &wx, &wy, &mask);
    XCloseDisplay(other);
    EXPECT_EQ(Point(rx, ry), Point(50 + 5, 60 + 3)) << "the last point of column half = 10 / 2";
    movesBeforePause = 1;
  };
  RefreshTray();
  EXPECT_EQ(movesBeforePause, 1u);
  EXPECT_EQ(motions().size(), 8u * 3u);
}

TEST_F(TrayTest, TrayerIsSweptThroughItsVisibleWindow) {
  pid_t trayer = display->run({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
                               "60", "--heighttype", "pixel", "--height", "20", "--SetDockType", "false"});
  if (trayer < 0) GTEST_SKIP() << "trayer cannot be started";
  Window toolbar = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       toolbar == 0 && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    toolbar = FindTrayToolbar();
  }
  if (toolbar == 0) {
    ASSERT_EQ(::access("/usr/bin/trayer", X_OK), -1) << "trayer runs but its tray was not found";
    GTEST_SKIP() << "trayer is not installed";
  }
  Window owner = XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False));
  EXPECT_NE(toolbar, owner) << "trayer owns the selection with a hidden window";
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(x, toolbar, &attributes));
  EXPECT_EQ(attributes.width, 60);
  EXPECT_EQ(attributes.height, 20);
  int left, top;
  Window child;
  XTranslateCoordinates(x, toolbar, root, 0, 0, &left, &top, &child);

  clearTrace();
  putPointer(500, 400);
  observe(toolbar);
  RefreshTray();
  EXPECT_EQ(motions(), sweepOf(left, top, 60, 20));
  EXPECT_EQ(pointer(), Point(500, 400));
  EXPECT_EQ(traceLines(), Lines{"RefreshTray"});

  // Once trayer is gone its selection goes with it.
  display->stop(trayer);
  clearTrace();
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       XGetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False)) != None &&
       std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
  }
  RefreshTray();
  EXPECT_EQ(traceLines(), (Lines{"RefreshTray", "fail@TrayNotifyWnd"}));
}

// Xlib's own handling of a lost connection ends the process; the sweep must not let it. The
// tray belongs to another process and this one keeps no connection of its own open, so only
// the code under test stands between the dying server and exit(1).
TEST_F(TrayTest, AServerThatGoesAwayMidSweepEndsTheSweepNotTheProcess) {
  const std::string name = display->name();
  testsupport::ForkedChild trayOwner([name] {
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return false;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 400, 300, 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect, &attributes);
    XSetSelectionOwner(d, XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False), w, CurrentTime);
    XMapWindow(d, w);
    XSync(d, False);
    return true;
  });
  ASSERT_TRUE(trayOwner.ready());
  XCloseDisplay(x);
  x = nullptr;
  clock.beforeSleep = [&](uint32_t) { display->killServer(); };
  RefreshTray();
  EXPECT_EQ(traceLines(), (Lines{"RefreshTray", "SetCursorPos fail@connection to the X server lost"}));
  clearTrace();
  EXPECT_EQ(FindTrayToolbar(), 0u);
  EXPECT_EQ(traceLines(), Lines{"fail@Shell_TrayWnd"});
}

}  // namespace

}  // namespace kwoupgrade::test
