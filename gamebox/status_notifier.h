// The notification-area icon for desktops whose panel hosts StatusNotifierItems over D-Bus
// instead of XEmbed icons. The item registers with org.kde.StatusNotifierWatcher on the session
// bus; it counts as shown while it is registered there and the watcher reports a host.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <string>

namespace plumo {

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void()> activate;                  // the host's primary action on the icon
    std::function<void(int x, int y)> contextMenu;   // the host asks for the pop-up menu
    std::function<void()> changed;                   // Shown() may have changed
  };

  StatusNotifierItem(GdkPixbuf* icon, std::string title, Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  bool Shown() const { return registered_ && hostPresent_; }

 private:
  static void onBus(GObject*, GAsyncResult*, gpointer);
  static void onWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer);
  static void onWatcherVanished(GDBusConnection*, const gchar*, gpointer);
  static void onRegistered(GObject*, GAsyncResult*, gpointer);
  static void onHostProperty(GObject*, GAsyncResult*, gpointer);
  static void onWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                              gpointer);
  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                       GDBusMethodInvocation*, gpointer);
  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                                 gpointer);
  static const GDBusInterfaceVTable* itemVTable();
  void setState(bool registered, bool host);
  GVariant* iconPixmap() const;

  GdkPixbuf* icon_ = nullptr;
  std::string title_;
  Handlers handlers_;
  GCancellable* cancel_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string busName_;
  guint objectId_ = 0;
  guint ownId_ = 0;
  guint watchId_ = 0;
  guint signalId_ = 0;
  bool registered_ = false;
  bool hostPresent_ = false;
};

}  // namespace plumo
