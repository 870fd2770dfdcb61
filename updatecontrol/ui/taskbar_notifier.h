// TaskbarNotifier: the small window that slides in from the taskbar with a message and the
// link "查看升级详细信息". A click on the link opens the update's detail page and leaves the
// window in place; a click anywhere else hides it and answers the offer (onAnswer).
//
// With a display it is an undecorated GTK pop-up window that stays above the others and out
// of the taskbar. Without one (or with `draw` false) the animation still runs through its
// states and timers, nothing is drawn and Show reports that there is no window, so the update
// run goes on as if the user had answered.
//
// Threads: create it, call it and destroy it on the control's window thread: the thread that
// runs the GLib main context that was its thread-default context at construction (the
// animation's timers are sources on that context; GTK's events come through the global default
// context, which is the same one on the page's thread of a GTK program). The update run on its
// worker thread reaches it only by having the window thread call Show; the answer goes back
// through onAnswer (the process-wide offer-answer event).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "updatecontrol/ui/notifier_animation.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkCursor GdkCursor;
typedef struct _GSource GSource;
typedef struct _GMainContext GMainContext;
typedef struct _cairo cairo_t;

namespace kwoupgrade {

class TaskbarNotifier {
 public:
  // Size and step of the window; the step is kept between 1 and the window's smaller side.
  struct Look {
    int width = 240;
    int height = 130;
    int step = 2;
  };

  TaskbarNotifier();
  explicit TaskbarNotifier(Look look, bool draw = true);
  ~TaskbarNotifier();
  TaskbarNotifier(const TaskbarNotifier&) = delete;
  TaskbarNotifier& operator=(const TaskbarNotifier&) = delete;

  // Shows `caption`, sliding in over `appearMs`, staying `stayMs` and sliding out over
  // `hideMs`; while already shown it restarts the stay (see notifier::Animation::show).
  // Returns whether a window exists to show it.
  bool Show(const std::string& caption, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs);
  void Hide();

  // A left click at client coordinates (x, y): on the link, opens the detail page with the
  // desktop's default browser and stays; elsewhere, hides and calls onAnswer.
  void OnNotifierClick(int x, int y);

  // The page opened by the link: the detailUrl given to Update. Only http and https URLs are
  // opened.
  void SetDetailUrl(std::string url) { detailUrl_ = std::move(url); }
  const std::string& DetailUrl() const { return detailUrl_; }

  // Called after a click outside the link has hidden the window.
  std::function<void()> onAnswer;

  bool HasWindow() const { return window_ != nullptr; }

  // Fires the animation's due timers now on platform::clock() (the GLib source does this by
  // itself; tests under a VirtualClock call it after advancing time).
  void Tick();

  const notifier::Animation& animation() const { return animation_; }
  const std::string& Caption() const { return caption_; }
  notifier::ScreenRect LinkRect() const;
  bool Hovered() const { return hovered_; }
  GtkWidget* Window() const { return window_; }
  GdkCursor* HandCursor() const { return handCursor_; }

 private:
  friend struct NotifierEvents;

  void createWindow();
  void screenAreas(notifier::ScreenRect& work, notifier::ScreenRect& screen) const;
  void arm();
  void openDetailPage();
  void setHovered(bool on);
  void pointerAt(int x, int y);

  static int onTimeout(void* self);
  static int onDraw(GtkWidget*, cairo_t* cr, void* self);

  Look look_;
  bool draw_;
  notifier::Animation animation_;
  std::string caption_;
  std::string detailUrl_;
  bool hovered_ = false;
  bool handShown_ = false;

  GMainContext* context_ = nullptr;
  GSource* source_ = nullptr;
  bool ticking_ = false;

  GtkWidget* window_ = nullptr;
  GdkCursor* handCursor_ = nullptr;
};

}  // namespace kwoupgrade
