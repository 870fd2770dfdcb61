// The slide-in animation of the notifier window, without any window: where the window goes,
// when, and in which state it is. Its three timers count on platform::clock(), so a test can
// compute the whole animation under a VirtualClock by advancing time and calling tick(); the
// window class drives the same tick() from a GLib timeout source armed for nextTimerIn().
//
// Timers repeat at their period until stopped, like window timers. When tick() finds several
// periods overdue it fires each of them in order, and whatever a firing timer starts counts
// from that timer's due time, so the result depends only on virtual time, not on how often
// tick() is called.
//
// Single-threaded: used only on the thread that owns the notifier window.
#pragma once

#include <cstdint>
#include <functional>

#include "updatecontrol/ui/notifier_rect.h"

namespace kwoupgrade {

namespace notifier {

enum class Placement { Top, Left, Right, Bottom };
enum class AnimationState { Hidden, Appearing, Waiting, Disappearing };

// The side of the screen the taskbar is on, from the work area and the screen's rectangle.
Placement PlacementFor(const ScreenRect& work, const ScreenRect& screen);

enum TimerId : int { kAppearTimer = 1, kStayTimer = 2, kDisappearTimer = 3 };

class Animation {
 public:
  // What the animation asks of its window. Any of them may be empty.
  struct Window {
    std::function<void()> show;
    std::function<void()> hide;
    std::function<void(int x, int y)> move;
    std::function<void()> redraw;
    // A timer was started or stopped: the driver re-arms for nextTimerIn().
    std::function<void()> timersChanged;
  };

  // The size is at least 1 x 1; the step lies between 1 and the smaller side, so that the
  // number of steps Show divides by is never 0 whichever side the window slides from.
  Animation(int width, int height, int step);

  void setWindow(Window w) { window_ = std::move(w); }

  // Starts, continues or restarts the animation, by state (see the .cpp).
  void show(uint32_t appearMs, uint32_t stayMs, uint32_t hideMs, const ScreenRect& work, const ScreenRect& screen);
  // Stops every timer and hides the window.
  void hide();
  // Fires every timer whose time has come on platform::clock().
  void tick();
  // Milliseconds until the next timer fires (0 when one is due); -1 when none runs.
  int64_t nextTimerIn() const;

  AnimationState state() const { return state_; }
  Placement placement() const { return placement_; }
  int x() const { return x_; }
  int y() const { return y_; }
  int startX() const { return startX_; }
  int startY() const { return startY_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int step() const { return step_; }
  uint32_t appearInterval() const { return appearInterval_; }
  uint32_t disappearInterval() const { return disappearInterval_; }
  uint32_t stayTime() const { return stayMs_; }
  bool timerRunning(TimerId id) const { return timers_[id].running; }
  uint32_t timerPeriod(TimerId id) const { return timers_[id].period; }

 private:
  struct Timer {
    bool running = false;
    uint32_t period = 0;
    uint32_t due = 0;  // tick count of the next firing
  };

  uint32_t now() const;
  void startTimer(TimerId id, uint32_t period);
  void stopTimer(TimerId id);
  void onTimer(TimerId id);
  void moveWindow();
  void moveToFullyShown();
  void call(const std::function<void()>& f) {
    if (f) f();
  }

  int width_;
  int height_;
  int step_;
  Window window_;

  uint32_t appearMs_ = 0;
  uint32_t stayMs_ = 0;
  uint32_t hideMs_ = 0;
  uint32_t appearInterval_ = 0;
  uint32_t disappearInterval_ = 0;
  ScreenRect work_;
  Placement placement_ = Placement::Bottom;
  AnimationState state_ = AnimationState::Hidden;
  int startX_ = 0;
  int startY_ = 0;
  int x_ = 0;
  int y_ = 0;

  Timer timers_[4];  // indexed by TimerId; [0] unused
  bool firing_ = false;
  uint32_t firingAt_ = 0;
};

}  // namespace notifier

}  // namespace kwoupgrade
