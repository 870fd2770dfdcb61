// GtkStatusIcon is deprecated in GTK 3 but is the X11 system-tray icon this needs.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "updatecontrol/ui/tray_icon.h"

#include <gtk/gtk.h>

#include <mutex>

#include "updatecontrol/ui/display.h"
#include "updatecontrol/ui/tray_frames.h"

namespace kwoupgrade {

namespace tray {
namespace {

// This lock guards `shared`, the process-wide added flag and frame counter, for every reader and
// writer in this file.
std::mutex sharedLock;
SharedState shared;

}  // namespace

// Returns a copy taken under the lock, so the flag and the counter come from the same moment.
SharedState Shared() {
  std::lock_guard<std::mutex> hold(sharedLock);
  return shared;
}

void ResetSharedForTesting() {
  std::lock_guard<std::mutex> hold(sharedLock);
  shared = SharedState{};
}

std::string CutToUtf16Units(const std::string& utf8, std::size_t units) {
  // Malformed sequences become U+FFFD, so the loop below only sees whole characters; the copy must
  // be released with g_free.
  gchar* valid = g_utf8_make_valid(utf8.c_str(), static_cast<gssize>(utf8.size()));
  std::size_t used = 0;
  const gchar* p = valid;
  while (*p) {
    // Code points above 0xFFFF take a surrogate pair in UTF-16. With 3 units and "ab😀", a uses 1
    // and b uses 2; the emoji would reach 4, so the result is "ab".
    std::size_t need = g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    if (used + need > units) break;
    used += need;
    p = g_utf8_next_char(p);
  }
  // The bytes from valid up to p form the prefix and are copied before valid is freed.
  std::string cut(valid, static_cast<std::size_t>(p - valid));
  g_free(valid);
  return cut;
}

std::string BuildTooltip(const std::string& companyName, const std::string& text) {
  // The tooltip is a C string: a text with a zero byte ends there.
  std::string body = text.c_str();
  // The company name is also cut at its first zero byte.
  std::string tip = companyName.c_str();
  tip += " 自动升级";
  if (!body.empty()) tip += "\n" + body;
  // 127 units leave the 128th for the terminating zero.
  return CutToUtf16Units(tip, kTooltipUnits);
}

}  // namespace tray

namespace {

tray::Mouse pressMessage(const GdkEventButton* e, bool& known) {
  // Only single and double presses count; other press types, such as triple presses, are dropped.
  bool twice = e->type == GDK_2BUTTON_PRESS;
  known = e->type == GDK_BUTTON_PRESS || twice;
  switch (e->button) {
    case 1: return twice ? tray::Mouse::LeftDouble : tray::Mouse::LeftDown;
    case 3: return twice ? tray::Mouse::RightDouble : tray::Mouse::RightDown;
    // A middle double click has no message and is dropped.
    case 2: known = known && !twice; return tray::Mouse::MiddleDown;
    default: known = false; return tray::Mouse::Move;
  }
}

tray::Mouse releaseMessage(const GdkEventButton* e, bool& known) {
  // Releases of buttons 1 to 3 are always reported; any other button is dropped.
  known = true;
  switch (e->button) {
    case 1: return tray::Mouse::LeftUp;
    case 3: return tray::Mouse::RightUp;
    case 2: return tray::Mouse::MiddleUp;
    default: known = false; return tray::Mouse::Move;
  }
}

// Double clicks arrive as presses of type GDK_2BUTTON_PRESS; "activate" is not used, so a
// single left click is never mistaken for anything.
gboolean onButtonPress(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  bool known = false;
  tray::Mouse m = pressMessage(e, known);
  if (known) static_cast<TrayIcon*>(self)->OnTrayNotify(tray::kTrayIconId, m, reinterpret_cast<GdkEvent*>(e));
  // TRUE ends the status icon's handling of every press, including dropped ones.
  return TRUE;
}

gboolean onButtonRelease(GtkStatusIcon*, GdkEventButton* e, gpointer self) {
  bool known = false;
  tray::Mouse m = releaseMessage(e, known);
  if (known) static_cast<TrayIcon*>(self)->OnTrayNotify(tray::kTrayIconId, m, reinterpret_cast<GdkEvent*>(e));
  return TRUE;
}

void onExitItem(GtkMenuItem*, gpointer self) { static_cast<TrayIcon*>(self)->OnTrayExit(); }

gboolean destroyLater(gpointer menu) {
  // Runs from an idle source, after the deactivate emission and the item's activation have
  // finished.
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

}  // namespace

TrayIcon::TrayIcon(std::string companyName, std::function<void()> onExit, bool draw)
    : companyName_(std::move(companyName)), onExit_(std::move(onExit)), draw_(draw) {}

TrayIcon::~TrayIcon() {
  // Disconnects this object's handlers from an open menu and its item, so none of them runs after
  // destruction.
  closeMenu();
  if (status_) {
    // Disconnects first so no button handler reaches this object once it is gone.
    g_signal_handlers_disconnect_by_data(status_, this);
    gtk_status_icon_set_visible(status_, FALSE);
    g_object_unref(status_);
  }
}

bool TrayIcon::add(int icon, const std::string& tip) {
  if (present_) {
    ++calls_.failed;
    return false;
  }
  present_ = true;
  icon_ = icon;
  tooltip_ = tip;
  ++calls_.adds;
  mirror();
  return true;
}

bool TrayIcon::modify(int icon, const std::string& tip) {
  if (!present_) {
    ++calls_.failed;
    return false;
  }
  icon_ = icon;
  tooltip_ = tip;
  ++calls_.modifies;
  mirror();
  return true;
}

bool TrayIcon::remove() {
  if (!present_) {
    ++calls_.failed;
    return false;
  }
  present_ = false;
  ++calls_.deletes;
  mirror();
  return true;
}

void TrayIcon::UpdateTrayIcon(int mode, const std::string& text) {
  std::string tip = tray::BuildTooltip(companyName_, text);
  switch (mode) {
    case tray::kShow: {
      bool wasAdded;
      {
        // Test and set happen under one lock, so only the first show after the flag is cleared
        // adds; later shows modify.
        std::lock_guard<std::mutex> hold(tray::sharedLock);
        wasAdded = tray::shared.added;
        tray::shared.added = true;
      }
      if (wasAdded)
        modify(tray::kIdleIcon, tip);
      else
        add(tray::kIdleIcon, tip);
      break;
    }
    case tray::kAnimate: {
      int frame;
      {
        std::lock_guard<std::mutex> hold(tray::sharedLock);
        frame = tray::shared.counter;
        // The counter wraps from 15 to 0, so frame 15 shows id 216 and the next call shows 201.
        tray::shared.counter = (tray::shared.counter + 1) % tray::kFrameCount;
      }
      // When the icon is absent this fails and is counted, but the counter has already advanced.
      modify(tray::kFirstFrame + frame, tip);
      break;
    }
    case tray::kRemove: {
      remove();
      std::lock_guard<std::mutex> hold(tray::sharedLock);
      // The flag is cleared even when the remove found no icon.
      tray::shared.added = false;
      break;
    }
    default:
      break;
  }
}

void TrayIcon::mirror() {
  // With drawing off, or with no status icon and nothing to show, GTK is never touched; a remove
  // before any add creates nothing.
  if (!draw_ || (!status_ && !present_)) return;
  if (!status_) {
    // Without a display the state is kept, and the next call tries again.
    if (!EnsureDisplay()) return;
    status_ = gtk_status_icon_new();
    gtk_status_icon_set_title(status_, companyName_.c_str());
    g_signal_connect(status_, "button-press-event", G_CALLBACK(onButtonPress), this);
    g_signal_connect(status_, "button-release-event", G_CALLBACK(onButtonRelease), this);
  }
  if (present_) {
    gtk_status_icon_set_from_pixbuf(status_, tray::TrayIconPixbuf(icon_));
    gtk_status_icon_set_tooltip_text(status_, tooltip_.c_str());
  }
  // Visibility follows present_, so a remove hides the status icon and keeps it for a later add.
  gtk_status_icon_set_visible(status_, present_);
}

void TrayIcon::OnTrayNotify(unsigned iconId, tray::Mouse message, const GdkEvent* trigger) {
  if (iconId != tray::kTrayIconId || message != tray::Mouse::RightUp) return;
  if (!draw_ || !EnsureDisplay()) return;
  popUpMenu(trigger);
}

void TrayIcon::OnTrayExit() {
  // The control may be destroyed by what this starts (the page reacts to UpdateResult 5):
  // nothing of this object is touched after the call.
  std::function<void()> exit = onExit_;
  if (exit) exit();
}

void TrayIcon::popUpMenu(const GdkEvent* trigger) {
  // An earlier menu is closed first, so at most one menu is open.
  closeMenu();
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_label(tray::kExitText);
  g_signal_connect(item, "activate", G_CALLBACK(onExitItem), this);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  // The menu is destroyed once it has closed, after the chosen item has run: a menu shell
  // deactivates before it activates the item.
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer self) {
                     auto* icon = static_cast<TrayIcon*>(self);
                     // menu_ is cleared only while it is still this menu.
                     if (icon->menu_ == GTK_WIDGET(shell)) icon->menu_ = nullptr;
                     // Disconnecting makes this handler run once per menu.
                     g_signal_handlers_disconnect_by_data(shell, self);
                     g_idle_add(destroyLater, shell);
                   }),
                   this);
  menu_ = menu;

  // At the pointer, wherever the click came from.
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  // A 1×1 rectangle at the pointer, in root-window coordinates.
  GdkRectangle at{0, 0, 1, 1};
  gdk_window_get_device_position(root, pointer, &at.x, &at.y, nullptr);
  // The menu takes its grab and its timing from the event that opened it; a call without one
  // stands for the right button's release now.
  GdkEvent* release = nullptr;
  if (!trigger) {
    release = gdk_event_new(GDK_BUTTON_RELEASE);
    // The event gets its own reference on root because freeing the event drops its window
    // reference.
    release->button.window = GDK_WINDOW(g_object_ref(root));
    release->button.send_event = TRUE;
    release->button.time = GDK_CURRENT_TIME;
    release->button.button = 3;
    release->button.x = release->button.x_root = at.x;
    release->button.y = release->button.y_root = at.y;
    gdk_event_set_device(release, pointer);
    trigger = release;
  }
  gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  // Freed after the popup call has read it.
  if (release) gdk_event_free(release);
}

void TrayIcon::closeMenu() {
  if (!menu_) return;
  GtkWidget* menu = menu_;
  // menu_ is cleared before anything is destroyed, so code that runs during destruction finds no
  // open menu.
  menu_ = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  // Removes each item's activate handler, so "退出" cannot run while the menu is destroyed.
  for (GList* i = items; i; i = i->next) g_signal_handlers_disconnect_by_data(i->data, this);
  g_list_free(items);
  g_signal_handlers_disconnect_by_data(menu, this);
  gtk_widget_destroy(menu);
}

}  // namespace kwoupgrade
