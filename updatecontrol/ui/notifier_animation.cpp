#include "updatecontrol/ui/notifier_animation.h"

#include <algorithm>

#include "platform/time/clock.h"

namespace kwoupgrade {

namespace notifier {

Placement PlacementFor(const ScreenRect& work, const ScreenRect& screen) {
  // The screen's own left and top edge stand for 0, so a monitor that does not start at the
  // origin is judged the same way.
  if (work.width() < screen.width()) return work.left == screen.left ? Placement::Right : Placement::Left;
  if (work.height() < screen.height() && work.top != screen.top) return Placement::Top;
  return Placement::Bottom;
}

Animation::Animation(int width, int height, int step)
    : width_(std::max(1, width)), height_(std::max(1, height)), step_(std::clamp(step, 1, std::min(width_, height_))) {}

uint32_t Animation::now() const { return firing_ ? firingAt_ : platform::tickCount(); }

void Animation::startTimer(TimerId id, uint32_t period) {
  // A zero period would make the timer due again at once, for ever.
  Timer& t = timers_[id];
  t.running = true;
  t.period = std::max<uint32_t>(1, period);
  t.due = now() + t.period;
  call(window_.timersChanged);
}

void Animation::stopTimer(TimerId id) {
  if (!timers_[id].running) return;
  timers_[id].running = false;
  call(window_.timersChanged);
}

int64_t Animation::nextTimerIn() const {
  uint32_t current = platform::tickCount();
  int64_t best = -1;
  for (int id = kAppearTimer; id <= kDisappearTimer; ++id) {
    const Timer& t = timers_[id];
    if (!t.running) continue;
    // Tick counts wrap at 2^32: compare by signed distance.
    int64_t in = std::max<int64_t>(0, static_cast<int32_t>(t.due - current));
    if (best < 0 || in < best) best = in;
  }
  return best;
}

void Animation::moveWindow() {
  if (window_.move) window_.move(x_, y_);
}

void Animation::moveToFullyShown() {
  switch (placement_) {
    case Placement::Right: x_ = work_.right - width_; break;
    case Placement::Left: x_ = work_.left; break;
    case Placement::Top: y_ = work_.top; break;
    case Placement::Bottom: y_ = work_.bottom - height_; break;
  }
}

void Animation::show(uint32_t appearMs, uint32_t stayMs, uint32_t hideMs, const ScreenRect& work,
                     const ScreenRect& screen) {
  appearMs_ = appearMs;
  stayMs_ = stayMs;
  hideMs_ = hideMs;
  work_ = work;
  placement_ = PlacementFor(work, screen);

  switch (state_) {
    case AnimationState::Hidden: {
      bool sideways = placement_ == Placement::Right || placement_ == Placement::Left;
      uint32_t n = static_cast<uint32_t>((sideways ? width_ : height_) / step_);
      appearInterval_ = appearMs_ / n;
      disappearInterval_ = hideMs_ / n;
      switch (placement_) {
        case Placement::Right: startX_ = work.right, startY_ = work.bottom - height_; break;
        case Placement::Left: startX_ = work.left - width_, startY_ = work.bottom - height_; break;
        case Placement::Top: startX_ = work.right - width_, startY_ = work.top - height_; break;
        case Placement::Bottom: startX_ = work.right - width_, startY_ = work.bottom; break;
      }
      x_ = startX_;
      y_ = startY_;
      // Placed at the hidden start before it is shown, so it never flashes where it last was.
      moveWindow();
      call(window_.show);
      startTimer(kAppearTimer, appearInterval_);
      break;
    }
    case AnimationState::Appearing:
      call(window_.redraw);
      break;
    case AnimationState::Waiting:
      call(window_.redraw);
      // Between the end of the stay and the first disappearing step the disappear timer already
      // runs: stop it too, or the window would slide away despite this Show.
      stopTimer(kDisappearTimer);
      startTimer(kStayTimer, stayMs_);
      break;
    case AnimationState::Disappearing:
      stopTimer(kDisappearTimer);
      startTimer(kStayTimer, stayMs_);
      moveToFullyShown();
      state_ = AnimationState::Waiting;
      moveWindow();
      call(window_.redraw);
      break;
  }
}

void Animation::hide() {
  // Every timer, not only the current state's: the disappear timer runs while the state still
  // says waiting, and the stay timer after a Show that stopped a disappearance.
  for (int id = kAppearTimer; id <= kDisappearTimer; ++id) stopTimer(static_cast<TimerId>(id));
  call(window_.hide);
  state_ = AnimationState::Hidden;
}

void Animation::onTimer(TimerId id) {
  switch (id) {
    case kAppearTimer: {
      state_ = AnimationState::Appearing;
      bool moving = false;
      switch (placement_) {
        case Placement::Bottom:
          if ((moving = y_ > startY_ - height_)) y_ -= step_;
          break;
        case Placement::Top:
          if ((moving = y_ - startY_ < height_)) y_ += step_;
          break;
        case Placement::Right:
          if ((moving = x_ > startX_ - width_)) x_ -= step_;
          break;
        case Placement::Left:
          if ((moving = x_ - startX_ < width_)) x_ += step_;
          break;
      }
      if (!moving) {
        stopTimer(kAppearTimer);
        startTimer(kStayTimer, stayMs_);
        state_ = AnimationState::Waiting;
      }
      moveWindow();
      break;
    }
    case kStayTimer:
      stopTimer(kStayTimer);
      startTimer(kDisappearTimer, disappearInterval_);
      break;
    case kDisappearTimer: {
      state_ = AnimationState::Disappearing;
      bool moving = false;
      switch (placement_) {
        case Placement::Bottom:
          if ((moving = y_ < startY_)) y_ += step_;
          break;
        case Placement::Top:
          if ((moving = y_ > startY_)) y_ -= step_;
          break;
        case Placement::Right:
          if ((moving = x_ < startX_)) x_ += step_;
          break;
        case Placement::Left:
          if ((moving = x_ > startX_)) x_ -= step_;
          break;
      }
      if (!moving) {
        stopTimer(kDisappearTimer);
        hide();
      }
      moveWindow();
      break;
    }
  }
}

void Animation::tick() {
  for (;;) {
    uint32_t current = platform::tickCount();
    int next = 0;
    int32_t nextIn = 0;
    for (int id = kAppearTimer; id <= kDisappearTimer; ++id) {
      const Timer& t = timers_[id];
      if (!t.running) continue;
      int32_t in = static_cast<int32_t>(t.due - current);
      if (in <= 0 && (next == 0 || in < nextIn)) next = id, nextIn = in;
    }
    // Ends: every firing either moves the window one step closer to the end of its phase or
    // ends the phase, and a phase starts again only through show().
    if (next == 0) break;
    Timer& t = timers_[next];
    firing_ = true;
    firingAt_ = t.due;
    t.due += t.period;
    onTimer(static_cast<TimerId>(next));
    firing_ = false;
  }
}

}  // namespace notifier

}  // namespace kwoupgrade
