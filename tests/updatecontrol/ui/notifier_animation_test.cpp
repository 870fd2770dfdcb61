// The notifier's slide-in animation computed on a virtual clock, one millisecond at a time.
#include "updatecontrol/ui/notifier_animation.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/time/virtual_clock.h"

namespace kwoupgrade::test {

namespace {

using notifier::Animation;
using notifier::AnimationState;
using notifier::Placement;
using notifier::ScreenRect;

constexpr ScreenRect kScreen{0, 0, 1280, 1024};

struct Move {
  uint64_t at;
  int x, y;
  AnimationState state;  // the state the move was made in
};

// Runs an Animation under a virtual clock and records what it does to its window.
class Slide {
 public:
  Slide(int width, int height, int step, uint32_t startTick = 1000) : clock_(startTick), a_(width, height, step) {
    platform::setClock(&clock_);
    Animation::Window w;
    w.show = [this] { ++shows; };
    w.hide = [this] { ++hides; };
    w.move = [this](int x, int y) { moves.push_back({clock_.elapsed(), x, y, a_.state()}); };
    w.redraw = [this] { ++redraws; };
    a_.setWindow(w);
  }
  ~Slide() { platform::setClock(nullptr); }

  Animation& a() { return a_; }
  uint64_t now() const { return clock_.elapsed(); }

  void show(const ScreenRect& work, uint32_t appear = 500, uint32_t stay = 10000, uint32_t hide = 500) {
    a_.show(appear, stay, hide, work, kScreen);
  }
  // Advances to virtual time `t`, ticking every millisecond.
  void runTo(uint64_t t) {
    while (clock_.elapsed() < t) {
      clock_.advance(1);
      a_.tick();
    }
  }
  // Advances until the state is `s` (at most `limit` ms); the time it got there.
  uint64_t runUntil(AnimationState s, uint64_t limit = 60000) {
    uint64_t end = clock_.elapsed() + limit;
    while (a_.state() != s && clock_.elapsed() < end) runTo(clock_.elapsed() + 1);
    return clock_.elapsed();
  }
  // Moves time without ticking, as a main loop that was busy elsewhere would.
  void advanceWithoutTicks(uint64_t ms) { clock_.advance(ms); }
  std::vector<Move> movesIn(AnimationState s) const {
    std::vector<Move> out;
    for (const Move& m : moves)
      if (m.state == s) out.push_back(m);
    return out;
  }

  std::vector<Move> moves;
  int shows = 0, hides = 0, redraws = 0;

 private:
  platform::VirtualClock clock_;
  Animation a_;
};

TEST(NotifierPlacement, FollowsTheTaskbarSideFromWorkAreaAndScreen) {
  struct Case {
    ScreenRect work, screen;
    Placement expected;
  } cases[] = {
      {{0, 0, 1280, 984}, kScreen, Placement::Bottom},
      {{0, 40, 1280, 1024}, kScreen, Placement::Top},
      {{0, 0, 1220, 1024}, kScreen, Placement::Right},
      {{60, 0, 1280, 1024}, kScreen, Placement::Left},
      {kScreen, kScreen, Placement::Bottom},  // no taskbar at all
      // A monitor right of the first: its own left and top edges count as 0.
      {{1280, 0, 2500, 1024}, {1280, 0, 2560, 1024}, Placement::Right},
      {{1340, 0, 2560, 1024}, {1280, 0, 2560, 1024}, Placement::Left},
      {{1280, 0, 2560, 984}, {1280, 0, 2560, 1024}, Placement::Bottom},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(notifier::PlacementFor(c.work, c.screen), c.expected)
        << c.work.left << "," << c.work.top << "," << c.work.right << "," << c.work.bottom;
  }
}

struct SlideCase {
  const char* name;
  ScreenRect work;
  int width, height, step;
  uint32_t startTick;
  Placement placement;
  int startX, startY;   // hidden start
  int shownX, shownY;   // where the last appearing step leaves it
  int dx, dy;           // one step
  uint32_t interval;    // appear and disappear timer period
  int steps;            // moving steps each way
  uint64_t waitingAt;   // the tick that ends the appearing
  uint64_t hiddenAt;    // the tick that hides it again
};

void PrintTo(const SlideCase& c, std::ostream* os) { *os << c.name; }

class NotifierSlide : public ::testing::TestWithParam<SlideCase> {};

TEST_P(NotifierSlide, AppearsWaitsAndDisappearsOnTheTimers) {
  const SlideCase& c = GetParam();
  Slide run(240, c.height, c.step, c.startTick);
  run.show(c.work);
  EXPECT_EQ(run.a().placement(), c.placement);
  EXPECT_EQ(run.a().startX(), c.startX);
  EXPECT_EQ(run.a().startY(), c.startY);
  EXPECT_EQ(run.a().appearInterval(), c.interval);
  EXPECT_EQ(run.a().disappearInterval(), c.interval);
  EXPECT_EQ(run.shows, 1);
  ASSERT_EQ(run.moves.size(), 1u);  // placed at the hidden start before it is shown
  EXPECT_EQ(run.moves[0].x, c.startX);
  EXPECT_EQ(run.moves[0].y, c.startY);
  run.moves.clear();

  EXPECT_EQ(run.runUntil(AnimationState::Waiting), c.waitingAt);
  std::vector<Move> up = run.movesIn(AnimationState::Appearing);
  ASSERT_EQ(static_cast<int>(up.size()), c.steps);
  for (int i = 0; i < c.steps; ++i) {
    EXPECT_EQ(up[i].at, (i + 1) * uint64_t{c.interval}) << "step " << i;
    EXPECT_EQ(up[i].x, c.startX + (i + 1) * c.dx) << "step " << i;
    EXPECT_EQ(up[i].y, c.startY + (i + 1) * c.dy) << "step " << i;
  }
  EXPECT_EQ(up.back().x, c.shownX);
  EXPECT_EQ(up.back().y, c.shownY);
  EXPECT_TRUE(run.a().timerRunning(notifier::kStayTimer));
  EXPECT_FALSE(run.a().timerRunning(notifier::kAppearTimer));
  EXPECT_EQ(run.a().nextTimerIn(), 10000);

  run.moves.clear();
  EXPECT_EQ(run.runUntil(AnimationState::Hidden), c.hiddenAt);
  std::vector<Move> down = run.movesIn(AnimationState::Disappearing);
  ASSERT_EQ(static_cast<int>(down.size()), c.steps);
  EXPECT_EQ(down.front().at, c.waitingAt + 10000 + c.interval);
  EXPECT_EQ(down.front().x, c.shownX - c.dx);
  EXPECT_EQ(down.front().y, c.shownY - c.dy);
  EXPECT_EQ(run.a().x(), c.startX);
  EXPECT_EQ(run.a().y(), c.startY);
  EXPECT_EQ(run.hides, 1);
  EXPECT_EQ(run.a().nextTimerIn(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Placements, NotifierSlide,
    ::testing::Values(
        // Height 100, step 1, 500 ms to appear: 100 steps of 5 ms.
        SlideCase{"bottom", {0, 0, 1280, 984}, 240, 100, 1, 1000, Placement::Bottom, 1040, 984, 1040, 884, 0, -1, 5,
                  100, 505, 11010},
        SlideCase{"top", {0, 40, 1280, 1024}, 240, 100, 4, 1000, Placement::Top, 1040, -60, 1040, 40, 0, 4, 20, 25, 520,
                  11040},
        // 240 / 4 = 60 steps; 500 / 60 = 8 ms each.
        SlideCase{"right", {0, 0, 1220, 1024}, 240, 100, 4, 1000, Placement::Right, 1220, 924, 980, 924, -4, 0, 8, 60,
                  488, 10976},
        SlideCase{"left", {60, 0, 1280, 1024}, 240, 100, 4, 1000, Placement::Left, -180, 924, 60, 924, 4, 0, 8, 60, 488,
                  10976},
        // A step that does not divide the height: 33 steps are counted for the interval, and
        // the window rises a 34th step past the work area's edge before it stops.
        SlideCase{"bottom_uneven_step", {0, 0, 1280, 984}, 240, 100, 3, 1000, Placement::Bottom, 1040, 984, 1040, 882,
                  0, -3, 15, 34, 525, 11050},
        // The tick count wraps at 2^32 in the middle of the animation.
        SlideCase{"bottom_across_tick_wrap", {0, 0, 1280, 984}, 240, 100, 1, 0xFFFFFF00u, Placement::Bottom, 1040, 984,
                  1040, 884, 0, -1, 5, 100, 505, 11010}),
    [](const auto& info) { return std::string(info.param.name); });

constexpr ScreenRect kBottomWork{0, 0, 1280, 984};

TEST(NotifierShow, WhileAppearingOnlyRedraws) {
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.runTo(50);
  int shows = run.shows;
  run.show(kBottomWork);
  EXPECT_EQ(run.shows, shows);
  EXPECT_EQ(run.redraws, 1);
  EXPECT_EQ(run.a().y(), 984 - 10);  // not moved back
  EXPECT_EQ(run.runUntil(AnimationState::Waiting), 505u);  // the same rhythm goes on
}

TEST(NotifierShow, WhileWaitingRestartsTheStay) {
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.runTo(5000);
  ASSERT_EQ(run.a().state(), AnimationState::Waiting);
  run.show(kBottomWork);
  EXPECT_EQ(run.redraws, 1);
  run.runTo(14999);
  EXPECT_FALSE(run.a().timerRunning(notifier::kDisappearTimer));
  EXPECT_EQ(run.a().y(), 884);
  EXPECT_EQ(run.runUntil(AnimationState::Disappearing), 15005u);
  EXPECT_EQ(run.runUntil(AnimationState::Hidden), 15505u);
}

TEST(NotifierShow, RightAfterTheStayEndedStillKeepsItShown) {
  // The stay timer fired at 10505 and started the disappear timer; the state is still
  // "waiting" until its first step at 10510.
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.runTo(10507);
  ASSERT_EQ(run.a().state(), AnimationState::Waiting);
  ASSERT_TRUE(run.a().timerRunning(notifier::kDisappearTimer));
  run.show(kBottomWork);
  run.runTo(20000);
  EXPECT_EQ(run.a().state(), AnimationState::Waiting);
  EXPECT_EQ(run.a().y(), 884);
  EXPECT_EQ(run.runUntil(AnimationState::Hidden), 20507u + 101 * 5);
}

TEST(NotifierShow, WhileDisappearingJumpsBackAndWaitsAgain) {
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.runTo(10600);  // 19 steps down since 10510
  ASSERT_EQ(run.a().state(), AnimationState::Disappearing);
  ASSERT_EQ(run.a().y(), 884 + 19);
  run.moves.clear();
  run.show(kBottomWork);
  EXPECT_EQ(run.a().y(), 884);
  ASSERT_EQ(run.moves.size(), 1u);
  EXPECT_EQ(run.moves[0].y, 884);
  EXPECT_EQ(run.a().state(), AnimationState::Waiting);
  EXPECT_FALSE(run.a().timerRunning(notifier::kDisappearTimer));
  EXPECT_TRUE(run.a().timerRunning(notifier::kStayTimer));
  EXPECT_EQ(run.a().nextTimerIn(), 10000);
  EXPECT_EQ(run.runUntil(AnimationState::Disappearing), 20605u);
  EXPECT_EQ(run.runUntil(AnimationState::Hidden), 20600u + 101 * 5);
  EXPECT_EQ(run.a().y(), 984);
}

TEST(NotifierHide, StopsEveryTimerInEveryPhase) {
  struct Case {
    const char* phase;
    uint64_t at;
    bool showAgainFirst;  // a Show while disappearing, before the hide
  } cases[] = {
      {"appearing", 50, false},
      {"waiting", 5000, false},
      {"stay over, disappear timer started", 10507, false},
      {"disappearing", 10600, false},
      {"waiting again after a Show while disappearing", 10600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    Slide run(240, 100, 1);
    run.show(kBottomWork);
    run.runTo(c.at);
    if (c.showAgainFirst) run.show(kBottomWork);
    run.a().hide();
    EXPECT_EQ(run.a().state(), AnimationState::Hidden);
    EXPECT_EQ(run.a().nextTimerIn(), -1);
    run.moves.clear();
    run.runTo(c.at + 30000);
    EXPECT_TRUE(run.moves.empty());
    EXPECT_EQ(run.a().state(), AnimationState::Hidden);
    EXPECT_EQ(run.hides, 1);
  }
}

TEST(NotifierShow, AfterHideStartsFromTheHiddenStartAgain) {
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.runTo(5000);
  run.a().hide();
  run.moves.clear();
  run.show(kBottomWork);
  EXPECT_EQ(run.shows, 2);
  ASSERT_EQ(run.moves.size(), 1u);
  EXPECT_EQ(run.moves[0].y, 984);
  EXPECT_EQ(run.runUntil(AnimationState::Waiting), 5000u + 505);
}

TEST(NotifierShow, ZeroTimesStillEndInsteadOfSpinning) {
  // Every period 0 is taken as 1 ms, so tick() always returns and the animation ends.
  Slide run(240, 100, 1);
  run.show(kBottomWork, 0, 0, 0);
  EXPECT_EQ(run.a().appearInterval(), 0u);
  EXPECT_EQ(run.a().timerPeriod(notifier::kAppearTimer), 1u);
  EXPECT_EQ(run.runUntil(AnimationState::Waiting), 101u);
  EXPECT_EQ(run.runUntil(AnimationState::Hidden), 101u + 1 + 101);
}

TEST(NotifierShow, LateTicksCatchUpOnTheSameSchedule) {
  // One tick long after the due times gives the same result as a tick every millisecond.
  Slide run(240, 100, 1);
  run.show(kBottomWork);
  run.advanceWithoutTicks(10600);
  run.a().tick();
  EXPECT_EQ(run.a().state(), AnimationState::Disappearing);
  EXPECT_EQ(run.a().y(), 884 + 19);
  EXPECT_EQ(run.a().nextTimerIn(), 5);
}

TEST(NotifierStep, IsKeptBetweenOneAndTheWindowsSide) {
  EXPECT_EQ(Animation(240, 100, 500).step(), 100);
  EXPECT_EQ(Animation(240, 100, 0).step(), 1);
  EXPECT_EQ(Animation(240, 100, -7).step(), 1);
  Animation empty(0, 0, 1);
  EXPECT_EQ(empty.width(), 1);
  EXPECT_EQ(empty.height(), 1);

  // The largest step slides in in one move.
  Slide run(240, 100, 100);
  run.show(kBottomWork);
  EXPECT_EQ(run.a().appearInterval(), 500u);
  EXPECT_EQ(run.runUntil(AnimationState::Waiting), 1000u);
  EXPECT_EQ(run.movesIn(AnimationState::Appearing).size(), 1u);
}

}  // namespace

}  // namespace kwoupgrade::test
