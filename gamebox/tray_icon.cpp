// GtkStatusIcon is deprecated in GTK 3 but is still the XEmbed tray icon of X11 desktops.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include "gamebox/tray_icon.h"

#include "gamebox/crash_guard.h"

namespace plumo {

TspTrayIcon::TspTrayIcon(GdkPixbuf* icon, GtkMenu* popupMenu, Handlers handlers)
    : menu_(popupMenu), handlers_(std::move(handlers)) {
  g_object_ref_sink(menu_);
  status_ = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new_from_icon_name("applications-games");
  gtk_status_icon_set_has_tooltip(status_, FALSE);
  g_signal_connect(status_, "button-press-event", G_CALLBACK(&TspTrayIcon::onButtonPress), this);
  g_signal_connect(status_, "popup-menu", G_CALLBACK(&TspTrayIcon::onPopupMenu), this);
  g_signal_connect(status_, "notify::embedded", G_CALLBACK(&TspTrayIcon::onEmbedded), this);
  g_signal_connect(status_, "size-changed", G_CALLBACK(+[](GtkStatusIcon*, gint, gpointer self) -> gboolean {
                     static_cast<TspTrayIcon*>(self)->update();
                     return FALSE;
                   }),
                   this);

  StatusNotifierItem::Handlers sni;
  sni.activate = [this] { Guarded("spTrayIcon1DblClick", [this] { if (handlers_.dblClick) handlers_.dblClick(); }); };
  sni.contextMenu = [this](int, int) {
    Guarded("spTrayIcon1Popup", [this] { gtk_menu_popup_at_pointer(menu_, nullptr); });
  };
  sni.changed = [this] { update(); };
  sni_ = std::make_unique<StatusNotifierItem>(icon, "Ludexa", std::move(sni));
}

TspTrayIcon::~TspTrayIcon() {
  sni_.reset();
  g_signal_handlers_disconnect_by_data(status_, this);
  gtk_status_icon_set_visible(status_, FALSE);
  g_object_unref(status_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
}

bool TspTrayIcon::InNotificationArea() const {
  return (sni_ && sni_->Shown()) || gtk_status_icon_is_embedded(status_);
}

const char* TspTrayIcon::Kind() const {
  if (sni_ && sni_->Shown()) return "sni";
  if (gtk_status_icon_is_embedded(status_)) return "xembed";
  return "none";
}

bool TspTrayIcon::Geometry(GdkRectangle& area) const {
  if (!gtk_status_icon_is_embedded(status_)) return false;
  return gtk_status_icon_get_geometry(status_, nullptr, &area, nullptr);
}

gboolean TspTrayIcon::onButtonPress(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<TspTrayIcon*>(data);
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1) {
    Guarded("spTrayIcon1DblClick", [self] { if (self->handlers_.dblClick) self->handlers_.dblClick(); });
    return TRUE;
  }
  return FALSE;
}

void TspTrayIcon::onPopupMenu(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* self = static_cast<TspTrayIcon*>(data);
  Guarded("spTrayIcon1Popup", [&] {
    gtk_menu_popup(self->menu_, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
  });
}

void TspTrayIcon::onEmbedded(GObject*, GParamSpec*, gpointer data) { static_cast<TspTrayIcon*>(data)->update(); }

void TspTrayIcon::update() {
  // One icon at a time: a desktop with both kinds of area would otherwise show two.
  gtk_status_icon_set_visible(status_, !(sni_ && sni_->Shown()));
  if (handlers_.changed) handlers_.changed();
}

}  // namespace plumo
