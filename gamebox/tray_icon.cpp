// GtkStatusIcon is deprecated in GTK 3 but is still the XEmbed tray icon of X11 desktops.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "gamebox/tray_icon.h"

#include "gamebox/crash_guard.h"

namespace plumo {

TrayIcon::TrayIcon(GdkPixbuf* icon, GtkMenu* popupMenu, Handlers handlers)
    : menu_(popupMenu), handlers_(std::move(handlers)) {
  // Sinks the menu's floating reference so the icon owns it; the destructor destroys the menu and
  // then drops this reference.
  g_object_ref_sink(menu_);
  // A themed icon name stands in when no pixbuf is given.
  status_ = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new_from_icon_name("applications-games");
  gtk_status_icon_set_has_tooltip(status_, FALSE);
  g_signal_connect(status_, "button-press-event", G_CALLBACK(&TrayIcon::onButtonPress), this);
  g_signal_connect(status_, "popup-menu", G_CALLBACK(&TrayIcon::onPopupMenu), this);
  g_signal_connect(status_, "notify::embedded", G_CALLBACK(&TrayIcon::onEmbedded), this);
  // The unary plus makes the capture-less lambda a plain function pointer for G_CALLBACK;
  // returning FALSE lets GTK scale the icon itself.
  g_signal_connect(status_, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer self) -> gboolean {
                     static_cast<TrayIcon*>(self)->update();
                     return FALSE;
                   }),
                   this);

  StatusNotifierItem::Handlers sni;
  // Activating the D-Bus item does what a double click on the XEmbed icon does, under the same
  // Guarded name.
  sni.activate = [this] { Guarded("spTrayIcon1DblClick", [this] { if (handlers_.doubleClick) handlers_.doubleClick(); }); };
  sni.contextMenu = [this](int, int) {
    // The menu pops up at the pointer; the host's coordinates go unused.
    Guarded("spTrayIcon1Popup", [this] { gtk_menu_popup_at_pointer(menu_, nullptr); });
  };
  sni.changed = [this] { update(); };
  // Both kinds of icon exist together; update decides which one shows.
  sni_ = std::make_unique<StatusNotifierItem>(icon, "Ludexa", std::move(sni));
}

TrayIcon::~TrayIcon() {
  // The item goes first, so its changed callback cannot reach status_ once that is released.
  sni_.reset();
  // Disconnecting stops GTK from calling back into this object during teardown.
  g_signal_handlers_disconnect_by_data(status_, this);
  gtk_status_icon_set_visible(status_, FALSE);
  g_object_unref(status_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
}

bool TrayIcon::InNotificationArea() const {
  // Either kind of icon being shown counts.
  return (sni_ && sni_->Shown()) || gtk_status_icon_is_embedded(status_);
}

const char* TrayIcon::Kind() const {
  if (sni_ && sni_->Shown()) return "sni";
  if (gtk_status_icon_is_embedded(status_)) return "xembed";
  return "none";
}

bool TrayIcon::Geometry(GdkRectangle& area) const {
  // Only an embedded XEmbed icon has a geometry.
  if (!gtk_status_icon_is_embedded(status_)) return false;
  return gtk_status_icon_get_geometry(status_, nullptr, &area, nullptr);
}

gboolean TrayIcon::onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  // Only a left double click is handled, and TRUE stops further handling; other presses pass on.
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    Guarded("spTrayIcon1DblClick", [self] { if (self->handlers_.doubleClick) self->handlers_.doubleClick(); });
    return TRUE;
  }
  return FALSE;
}

void TrayIcon::onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  Guarded("spTrayIcon1Popup", [&] {
    gtk_menu_popup(self->menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  });
}

void TrayIcon::onEmbedded(GObject*, GParamSpec*, gpointer data) { static_cast<TrayIcon*>(data)->update(); }

void TrayIcon::update() {
  // One icon at a time: a desktop with both kinds of area would otherwise show two.
  gtk_status_icon_set_visible(status_, !(sni_ && sni_->Shown()));
  // Runs after each embedding, size or item change, whether or not visibility moved.
  if (handlers_.changed) handlers_.changed();
}

}  // namespace plumo
