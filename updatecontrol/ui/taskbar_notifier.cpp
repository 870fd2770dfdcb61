/*
 * Puts the notifier animation onto a GTK popup window. When drawing is wanted and a display
 * exists, the constructor creates the window and wires the animation's show, hide, move and redraw
 * requests to it. timersChanged keeps one GLib timeout source armed on the creating thread's
 * default context, and each timeout calls Tick, which fires the due timers and arms the next
 * source. Pointer events drive the hover state and the cursor, and a left-button release either
 * opens the detail page or hides the notifier and calls onAnswer.
 */
#include "updatecontrol/ui/taskbar_notifier.h"

#include <gtk/gtk.h>

#include <cstring>

#include "updatecontrol/ui/display.h"
#include "updatecontrol/ui/notifier_paint.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// The screen assumed when there is no display: the animation still needs somewhere to run.
constexpr notifier::ScreenRect kNoDisplayScreen{0, 0, 1024, 768};

// GdkRectangle holds a size, ScreenRect an exclusive edge: {x 10, y 20, w 300, h 100} becomes {10,
// 20, 310, 120}.
notifier::ScreenRect toRect(const GdkRectangle& r) { return {r.x, r.y, r.x + r.width, r.y + r.height}; }

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer self);
gboolean onEnter(GtkWidget*, GdkEventCrossing* e, gpointer self);
gboolean onLeave(GtkWidget*, GdkEventCrossing* e, gpointer self);
gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer self);

}  // namespace

// Window-side hooks that need the class's private parts.
struct NotifierEvents {
  // Lets the free event handlers below reach the notifier's private pointerAt and setHovered.
  static void pointerAt(TaskbarNotifier* n, int x, int y) { n->pointerAt(x, y); }
  static void left(TaskbarNotifier* n) { n->setHovered(false); }
};

namespace {

gboolean onMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
  NotifierEvents::pointerAt(static_cast<TaskbarNotifier*>(self), static_cast<int>(e->x), static_cast<int>(e->y));
  // FALSE lets other handlers and the default processing see the event too.
  return FALSE;
}

gboolean onEnter(GtkWidget*, GdkEventCrossing* e, gpointer self) {
  NotifierEvents::pointerAt(static_cast<TaskbarNotifier*>(self), static_cast<int>(e->x), static_cast<int>(e->y));
  return FALSE;
}

gboolean onLeave(GtkWidget*, GdkEventCrossing*, gpointer self) {
  NotifierEvents::left(static_cast<TaskbarNotifier*>(self));
  return FALSE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
  // Only the left button acts; the position is in window coordinates, the same ones LinkRect uses.
  if (e->button == 1)
    static_cast<TaskbarNotifier*>(self)->OnNotifierClick(static_cast<int>(e->x), static_cast<int>(e->y));
  return TRUE;
}

}  // namespace

TaskbarNotifier::TaskbarNotifier() : TaskbarNotifier(Look{}) {}

TaskbarNotifier::TaskbarNotifier(Look look, bool draw)
    : look_(look),
      draw_(draw),
      animation_(look.width, look.height, look.step),
      context_(g_main_context_ref_thread_default()) {
  // The animation clamps size and step (for example a step of 0 becomes 1). Copying the clamped
  // values back keeps the window size, the painted area and LinkRect in step with the animation.
  look_.width = animation_.width();
  look_.height = animation_.height();
  look_.step = animation_.step();
  // The window must exist before the callbacks are chosen: without one, show, hide, move and
  // redraw stay empty, and the animation's calls to them do nothing.
  if (draw_ && EnsureDisplay()) createWindow();

  notifier::Animation::Window w;
  // During Tick the animation may start and stop timers several times; ticking_ defers arming so
  // that Tick arms only once, at its end.
  w.timersChanged = [this] {
    if (!ticking_) arm();
  };
  if (window_) {
    w.show = [this] { gtk_widget_show(window_); };
    w.hide = [this] {
      // The pointer is no longer over it; shown again, it starts like new.
      setHovered(false);
      // The cursor is reset only if the hand was set, so the next pointerAt over the link sets the
      // hand again.
      if (handShown_) gdk_window_set_cursor(gtk_widget_get_window(window_), nullptr);
      handShown_ = false;
      gtk_widget_hide(window_);
    };
    w.move = [this](int x, int y) { gtk_window_move(GTK_WINDOW(window_), x, y); };
    w.redraw = [this] { gtk_widget_queue_draw(window_); };
  }
  animation_.setWindow(std::move(w));
}

TaskbarNotifier::~TaskbarNotifier() {
  // Cleared first so that no animation callback, all of which capture this, can reach the notifier
  // while its members are torn down.
  animation_.setWindow({});
  if (source_) {
    // Destroying the pending source keeps onTimeout from running on a deleted notifier.
    g_source_destroy(source_);
    g_source_unref(source_);
  }
  if (window_) {
    // Removes every handler connected with this notifier as data before the window goes.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  if (handCursor_) g_object_unref(handCursor_);
  // Balances the reference taken on the thread-default context in the constructor.
  g_main_context_unref(context_);
}

void TaskbarNotifier::createWindow() {
  window_ = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_decorated(win, FALSE);
  gtk_window_set_skip_taskbar_hint(win, TRUE);
  gtk_window_set_skip_pager_hint(win, TRUE);
  gtk_window_set_keep_above(win, TRUE);
  // It never takes the focus from the page, as it never activates when it moves.
  gtk_window_set_accept_focus(win, FALSE);
  gtk_window_set_focus_on_map(win, FALSE);
  gtk_window_set_resizable(win, FALSE);
  gtk_window_set_title(win, notifier::kTitle);
  gtk_widget_set_size_request(window_, look_.width, look_.height);
  // onDraw paints the whole area, so GTK draws no background of its own.
  gtk_widget_set_app_paintable(window_, TRUE);
  // Without these masks the window would not receive the motion, crossing and button signals
  // connected below.
  gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(onMotion), this);
  g_signal_connect(window_, "enter-notify-event", G_CALLBACK(onEnter), this);
  g_signal_connect(window_, "leave-notify-event", G_CALLBACK(onLeave), this);
  g_signal_connect(window_, "button-release-event", G_CALLBACK(onRelease), this);
  // Realized now so that it has a GdkWindow for the cursor calls before it is first shown.
  gtk_widget_realize(window_);
  handCursor_ = gdk_cursor_new_for_display(gtk_widget_get_display(window_), GDK_HAND2);
}

void TaskbarNotifier::screenAreas(notifier::ScreenRect& work, notifier::ScreenRect& screen) const {
  work = screen = kNoDisplayScreen;
  if (!window_) return;
  GdkDisplay* display = gtk_widget_get_display(window_);
  // Uses the primary monitor, else the first; with neither, both rectangles keep the fallback
  // screen.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return;
  GdkRectangle geometry{}, workarea{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  screen = toRect(geometry);
  work = toRect(workarea);
}

bool TaskbarNotifier::Show(const std::string& caption, uint32_t appearMs, uint32_t stayMs, uint32_t hideMs) {
  caption_ = caption;
  notifier::ScreenRect work, screen;
  screenAreas(work, screen);
  animation_.show(appearMs, stayMs, hideMs, work, screen);
  // False means the animation still runs its timers but nothing is drawn.
  return HasWindow();
}

void TaskbarNotifier::Hide() { animation_.hide(); }

void TaskbarNotifier::Tick() {
  ticking_ = true;
  animation_.tick();
  ticking_ = false;
  // Armed once, from the timers as they stand after every firing.
  arm();
}

void TaskbarNotifier::arm() {
  // Only one source lives at a time, so the old one is destroyed whatever time it has left.
  if (source_) {
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }
  int64_t in = animation_.nextTimerIn();
  if (in < 0) return;
  // A due timer gives 0, which fires on the next iteration of the main loop.
  source_ = g_timeout_source_new(static_cast<guint>(in));
  g_source_set_callback(source_, onTimeout, this, nullptr);
  // Uses the context captured in the constructor, so the source fires on the thread that created
  // the notifier.
  g_source_attach(source_, context_);
}

int TaskbarNotifier::onTimeout(void* p) {
  auto* self = static_cast<TaskbarNotifier*>(p);
  // This source ends here (G_SOURCE_REMOVE); Tick arms the next one.
  g_source_unref(self->source_);
  // Cleared before Tick so that arm() does not destroy the source that is currently dispatching.
  self->source_ = nullptr;
  self->Tick();
  return G_SOURCE_REMOVE;
}

notifier::ScreenRect TaskbarNotifier::LinkRect() const { return notifier::LinkRectFor(look_.width, look_.height); }

int TaskbarNotifier::onDraw(GtkWidget* widget, cairo_t* cr, void* p) {
  auto* self = static_cast<TaskbarNotifier*>(p);
  notifier::PaintInput in;
  in.width = self->look_.width;
  in.height = self->look_.height;
  in.caption = self->caption_;
  in.hovered = self->hovered_;
  in.bitsPerPixel = gdk_visual_get_depth(gtk_widget_get_visual(widget));
  notifier::PaintNotifier(cr, in);
  // TRUE: everything is painted here, and no other handler draws.
  return TRUE;
}

void TaskbarNotifier::setHovered(bool on) {
  // Redraws only on a change, because motion events arrive for every pointer move.
  if (hovered_ == on) return;
  hovered_ = on;
  if (window_) gtk_widget_queue_draw(window_);
}

void TaskbarNotifier::pointerAt(int x, int y) {
  setHovered(true);
  // In a 250x120 window, LinkRect is {20, 93, 241, 108}, so (100, 100) lies over the link.
  bool overLink = LinkRect().contains(x, y);
  // The cursor changes only when the pointer crosses the link's edge; without a window only the
  // hover flag changes.
  if (overLink == handShown_ || !window_) return;
  handShown_ = overLink;
  gdk_window_set_cursor(gtk_widget_get_window(window_), overLink ? handCursor_ : nullptr);
}

void TaskbarNotifier::OnNotifierClick(int x, int y) {
  if (LinkRect().contains(x, y)) {
    openDetailPage();
    return;
  }
  Hide();
  // Whoever answers may destroy this notifier: nothing of it is touched after the call.
  std::function<void()> answer = onAnswer;
  // onAnswer is copied first, so the callback stays alive even if the call destroys this notifier.
  if (answer) answer();
}

void TaskbarNotifier::openDetailPage() {
  // The address comes from the page: only a web page is opened, never a local file or program.
  char* scheme = g_uri_parse_scheme(detailUrl_.c_str());
  // The scheme is compared case-insensitively; an address without a scheme gives null and is
  // refused.
  bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  // An embedded NUL would cut the address at c_str(), so the string that was checked and the one
  // opened could differ.
  if (!web || detailUrl_.find('\0') != std::string::npos) {
    TraceFile().Trace("升级详细信息地址 '%s' 不是网页, 不打开.", detailUrl_.c_str());
    return;
  }
  GAppLaunchContext* launch = nullptr;
  // With a window, the launch context of its display is used; otherwise it is null and GIO uses
  // its default.
  if (window_) launch = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(gtk_widget_get_display(window_)));
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(detailUrl_.c_str(), launch, &error)) {
    TraceFile().Trace("打开升级详细信息页 '%s' 失败: %s", detailUrl_.c_str(), error ? error->message : "");
    g_clear_error(&error);
  }
  // Releases the reference to the launch context.
  if (launch) g_object_unref(launch);
}

}  // namespace kwoupgrade
