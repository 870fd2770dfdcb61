// TaskbarNotifier: the click rule, with and without a window, and real pointer clicks on the
// window under the test X server.
#include "updatecontrol/ui/taskbar_notifier.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <thread>

#include "platform/time/virtual_clock.h"
#include "tests/updatecontrol/ui/gui_support.h"
#include "updatecontrol/engine/offer.h"

namespace kwoupgrade::test {

namespace {

using notifier::AnimationState;

// Every test starts with no URL opened so far and a virtual clock.
class TaskbarNotifier : public ::testing::Test {
 protected:
  // Each test compares the whole opened-URLs file for equality, so a line left by an earlier test
  // would break it. Installing the virtual clock means animation time moves only when a test calls
  // advance.
  void SetUp() override {
    std::remove(OpenedUrlsFile().c_str());
    platform::setClock(&clock_);
  }
  // Undoes SetUp's setClock, so nothing keeps using this fixture's clock after the test.
  void TearDown() override { platform::setClock(nullptr); }

  // Lets the animation run to the fully shown state.
  void showFully(kwoupgrade::TaskbarNotifier& n) {
    // Passes the appear time plus 100 ms, so the single Tick sees the appear phase as over; the
    // callers expect the Waiting state after this.
    n.Show(kOfferText, kOfferAppearMs, kOfferStayMs, kOfferHideMs);
    clock_.advance(kOfferAppearMs + 100);
    n.Tick();
  }

  platform::VirtualClock clock_;
};

// The notifier is built without a window (second argument false). Show then returns false, but the
// caption is still set and the animation still runs on the virtual clock. 600 ms passes the 500 ms
// appear phase and reaches Waiting. A further 11000 ms passes the 10000 ms stay and the 500 ms
// hide, reaching Hidden.
TEST_F(TaskbarNotifier, WithoutAWindowShowSaysSoAndTheAnimationStillRuns) {
  kwoupgrade::TaskbarNotifier n(kwoupgrade::TaskbarNotifier::Look{}, false);
  EXPECT_FALSE(n.HasWindow());
  EXPECT_FALSE(n.Show(kOfferText, 500, 10000, 500));
  EXPECT_EQ(n.Caption(), kOfferText);
  clock_.advance(600);
  n.Tick();
  EXPECT_EQ(n.animation().state(), AnimationState::Waiting);
  clock_.advance(11000);
  n.Tick();
  EXPECT_EQ(n.animation().state(), AnimationState::Hidden);
}

// One point lies far from the link; the others lie just outside each edge. left-1 and top-1 sit
// outside the left and top edges. right and bottom themselves also count as outside, so the link
// rectangle's right and bottom edges are exclusive.
TEST_F(TaskbarNotifier, ClickOutsideTheLinkHidesAndAnswers) {
  kwoupgrade::TaskbarNotifier n(kwoupgrade::TaskbarNotifier::Look{}, false);
  int answers = 0;
  n.onAnswer = [&] { ++answers; };
  n.SetDetailUrl("http://127.0.0.1/detail.html");
  showFully(n);
  notifier::ScreenRect link = n.LinkRect();
  struct Point {
    int x, y;
  } outside[] = {{5, 5}, {link.left - 1, link.top + 2}, {link.left + 5, link.top - 1}, {link.right, link.top + 2},
                 {link.left + 5, link.bottom}};
  for (Point p : outside) {
    // The previous click hid the notifier, so each point shows it again and passes the 500 ms
    // appear phase.
    n.Show(kOfferText, 500, 10000, 500);
    clock_.advance(600);
    n.Tick();
    ASSERT_EQ(n.animation().state(), AnimationState::Waiting);
    int before = answers;
    n.OnNotifierClick(p.x, p.y);
    EXPECT_EQ(answers, before + 1) << p.x << "," << p.y;
    EXPECT_EQ(n.animation().state(), AnimationState::Hidden);
    // -1 means no timer is left pending once the click has hidden the notifier.
    EXPECT_EQ(n.animation().nextTimerIn(), -1);
  }
  EXPECT_EQ(OpenedUrls(), "");
}

TEST_F(TaskbarNotifier, ClickOnTheLinkOpensTheDetailPageAndStays) {
  kwoupgrade::TaskbarNotifier n(kwoupgrade::TaskbarNotifier::Look{}, false);
  int answers = 0;
  n.onAnswer = [&] { ++answers; };
  n.SetDetailUrl("http://127.0.0.1:8080/news/detail.html?v=3.0.2.61");
  showFully(n);
  notifier::ScreenRect link = n.LinkRect();
  // A click at (left, top) counts as on the link, so the left and top edges are inclusive. Such a
  // click neither answers nor hides.
  n.OnNotifierClick(link.left, link.top);  // the link's first pixel
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(n.animation().state(), AnimationState::Waiting);
  // The page opens asynchronously, so the test pumps until the file has a line. Each opened URL is
  // one line ending in a newline.
  ASSERT_TRUE(PumpUntil([] { return !OpenedUrls().empty(); }, 10000));
  EXPECT_EQ(OpenedUrls(), "http://127.0.0.1:8080/news/detail.html?v=3.0.2.61\n");
}

TEST_F(TaskbarNotifier, OnlyWebAddressesAreOpened) {
  kwoupgrade::TaskbarNotifier n(kwoupgrade::TaskbarNotifier::Look{}, false);
  showFully(n);
  notifier::ScreenRect link = n.LinkRect();
  // ftp has a default application here too: it is still not opened.
  for (const char* url : {"ftp://127.0.0.1/detail", "file:///bin/sh", "/usr/bin/xterm", ""}) {
    n.SetDetailUrl(url);
    n.OnNotifierClick(link.left + 1, link.top + 1);
  }
  // An upper-case scheme is still opened, so the scheme check ignores case.
  n.SetDetailUrl("HTTPS://127.0.0.1/after");
  n.OnNotifierClick(link.left + 1, link.top + 1);
  ASSERT_TRUE(PumpUntil([] { return !OpenedUrls().empty(); }, 10000));
  // The extra pump gives any slower open from the earlier clicks time to appear, so the equality
  // below proves that only one URL was opened.
  Pump(200);
  EXPECT_EQ(OpenedUrls(), "HTTPS://127.0.0.1/after\n");
  EXPECT_EQ(n.animation().state(), AnimationState::Waiting);
}

// The offer as the update run makes it: the click elsewhere releases a waiting run.
TEST_F(TaskbarNotifier, ClickElsewhereReleasesTheWaitingOffer) {
  kwoupgrade::TaskbarNotifier n(kwoupgrade::TaskbarNotifier::Look{}, false);
  n.onAnswer = PulseOfferAnswer;
  showFully(n);
  // With auto-advance off, the waiting thread blocks on the virtual clock instead of running out
  // its wait. waitForBlocked(1) makes sure it is already waiting before the click pulses, so the
  // pulse cannot come too early and be missed.
  clock_.setAutoAdvance(false);
  // Starts as Stopped, so a run that is never woken shows a value other than Signalled.
  platform::sync::WaitResult result = platform::sync::WaitResult::Stopped;
  std::thread run([&] { result = WaitForOfferAnswer(kOfferAnswerWaitMs, {}); });
  ASSERT_TRUE(clock_.waitForBlocked(1));
  n.OnNotifierClick(5, 5);
  run.join();
  EXPECT_EQ(result, platform::sync::WaitResult::Signalled);
}

class TaskbarNotifierWindow : public TaskbarNotifier {
 protected:
  void SetUp() override {
    // Skips before the base SetUp, so a skipped test neither touches the opened-URLs file nor
    // installs the clock.
    if (!HaveDisplay()) GTEST_SKIP() << "no X display (DISPLAY unset or not reachable)";
    if (!HaveXdotool()) GTEST_SKIP() << "xdotool is not installed";
    TaskbarNotifier::SetUp();
  }

  // Shows the notifier fully and waits until the X server has it where the animation put it.
  void showOnScreen(kwoupgrade::TaskbarNotifier& n, int& rootX, int& rootY) {
    // An ASSERT here only leaves this helper; callers check HasFatalFailure afterwards.
    ASSERT_TRUE(n.HasWindow());
    showFully(n);
    ASSERT_EQ(n.animation().state(), AnimationState::Waiting);
    GdkWindow* w = gtk_widget_get_window(n.Window());
    // The X server places the window asynchronously. The helper pumps until the window is viewable
    // and its root origin equals the animation's position. rootX and rootY then turn
    // window-relative link coordinates into screen coordinates.
    ASSERT_TRUE(PumpUntil([&] {
      if (!gdk_window_is_viewable(w)) return false;
      gdk_window_get_origin(w, &rootX, &rootY);
      return rootX == n.animation().x() && rootY == n.animation().y();
    })) << "window at " << rootX << "," << rootY << ", expected " << n.animation().x() << "," << n.animation().y();
  }
};

TEST_F(TaskbarNotifierWindow, PointerOnTheLinkShowsTheHandAndAClickOpensThePage) {
  // The default constructor creates a real window, unlike the fixture tests above.
  kwoupgrade::TaskbarNotifier n;
  int answers = 0;
  n.onAnswer = [&] { ++answers; };
  n.SetDetailUrl("http://127.0.0.1/detail.html");
  int x = 0, y = 0;
  showOnScreen(n, x, y);
  if (HasFatalFailure()) return;
  // The fully shown window sits in the work area's corner.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default());
  if (!monitor) monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  // The window's left edge sits 240 pixels left of the right edge of the work area.
  EXPECT_EQ(x + 240, work.x + work.width);

  notifier::ScreenRect link = n.LinkRect();
  // This is the link's centre in window coordinates, for example left 10 and right 50 give cx 30.
  // Adding the window origin turns it into a screen point for the pointer helpers.
  int cx = (link.left + link.right) / 2, cy = (link.top + link.bottom) / 2;
  ASSERT_TRUE(MovePointer(x + cx, y + cy));
  GdkWindow* w = gtk_widget_get_window(n.Window());
  // Both conditions are needed: the notifier must register the hover, and the GDK window must
  // carry the hand cursor object it exposes.
  ASSERT_TRUE(PumpUntil([&] { return n.Hovered() && gdk_window_get_cursor(w) == n.HandCursor(); }));
  ASSERT_TRUE(ClickAt(x + cx, y + cy));
  ASSERT_TRUE(PumpUntil([] { return !OpenedUrls().empty(); }, 10000));
  EXPECT_EQ(OpenedUrls(), "http://127.0.0.1/detail.html\n");
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(n.animation().state(), AnimationState::Waiting);
  EXPECT_TRUE(gtk_widget_get_visible(n.Window()));

  // Off the link the cursor is the window's ordinary one again.
  ASSERT_TRUE(MovePointer(x + 120, y + 60));
  // A null cursor means the window no longer sets its own cursor.
  EXPECT_TRUE(PumpUntil([&] { return gdk_window_get_cursor(w) == nullptr; }));
}

TEST_F(TaskbarNotifierWindow, AClickElsewhereHidesTheWindowAndAnswers) {
  kwoupgrade::TaskbarNotifier n;
  int answers = 0;
  n.onAnswer = [&] { ++answers; };
  n.SetDetailUrl("http://127.0.0.1/detail.html");
  int x = 0, y = 0;
  showOnScreen(n, x, y);
  if (HasFatalFailure()) return;
  // A real click off the link must answer exactly once, hide the window and clear the hover.
  ASSERT_TRUE(ClickAt(x + 120, y + 60));
  ASSERT_TRUE(PumpUntil([&] { return answers > 0; }));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(n.animation().state(), AnimationState::Hidden);
  EXPECT_FALSE(gtk_widget_get_visible(n.Window()));
  EXPECT_FALSE(n.Hovered());
  // This gives a late open time to show up, so an empty file really means nothing was opened.
  Pump(100);
  EXPECT_EQ(OpenedUrls(), "");
}

}  // namespace

}  // namespace kwoupgrade::test
