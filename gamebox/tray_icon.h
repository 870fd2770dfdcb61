// The program's icon in the notification area from start-up to exit, with a
// double-click that shows the main window and the pop-up menu on the right button. It shows
// wherever the desktop has a notification area: as a StatusNotifierItem when a host for those
// exists on the session bus, otherwise as an XEmbed icon in the system tray.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "gamebox/status_notifier.h"

namespace plumo {

class TrayIcon {
 public:
  struct Handlers {
    std::function<void()> doubleClick;  // a left double click, or the host's primary action
    std::function<void()> changed;      // InNotificationArea() or the icon's place may have changed
  };

  TrayIcon(GdkPixbuf* icon, GtkMenu* popupMenu, Handlers handlers);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Some notification area shows the icon, so a hidden window can be brought back from it.
  bool InNotificationArea() const;
  // "sni", "xembed" or "none".
  const char* Kind() const;
  // The XEmbed icon's place on the screen; false when it is not embedded.
  bool Geometry(GdkRectangle& area) const;

 private:
  static gboolean onButtonPress(GtkStatusIcon*, GdkEventButton*, gpointer);
  static void onPopupMenu(GtkStatusIcon*, guint, guint, gpointer);
  static void onEmbedded(GObject*, GParamSpec*, gpointer);
  void update();

  GtkStatusIcon* status_ = nullptr;
  GtkMenu* menu_ = nullptr;
  Handlers handlers_;
  std::unique_ptr<StatusNotifierItem> sni_;
};

}  // namespace plumo
