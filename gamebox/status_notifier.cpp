/*
 * Publishes a StatusNotifierItem object on the session bus and tracks whether a panel shows it.
 * The constructor fetches the bus asynchronously; onBus then exports the object, owns a
 * per-process name, subscribes to the watcher's signals and watches for the watcher. When the
 * watcher appears the item registers its name, then asks whether a host exists; host signals and
 * the watcher vanishing update the same two flags through setState, which calls the changed
 * handler only when Shown flips. Host requests reach onMethod and onGetProperty, which answer with
 * fixed values, the title and the icon as ARGB pixmaps.
 */
#include "gamebox/status_notifier.h"

#include <unistd.h>

#include <cstring>

namespace plumo {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";

// Only Activate and ContextMenu reach handlers; every other declared method gets an empty reply in
// onMethod.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/><arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewIcon'/><signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

GDBusNodeInfo* itemInfo() {
  // Parsed once per process and kept; null if the XML fails to parse, which onBus checks before
  // exporting.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return info;
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(GdkPixbuf* icon, std::string title, Handlers handlers)
    : icon_(icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr), title_(std::move(title)), handlers_(std::move(handlers)) {
  cancel_ = g_cancellable_new();
  // The callback receives the raw this; the destructor's cancel makes a pending fetch end without
  // a bus, so onBus returns before touching the object.
  g_bus_get(G_BUS_TYPE_SESSION, cancel_, &StatusNotifierItem::onBus, this);
}

StatusNotifierItem::~StatusNotifierItem() {
  // Cancelling first makes outstanding bus calls end in error, and their callbacks return before
  // using the object.
  g_cancellable_cancel(cancel_);
  // Name watch, ownership, subscription and exported object are all released before the connection
  // reference they use.
  if (watchId_) g_bus_unwatch_name(watchId_);
  if (ownId_) g_bus_unown_name(ownId_);
  if (bus_ && signalId_) g_dbus_connection_signal_unsubscribe(bus_, signalId_);
  if (bus_ && objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
  if (bus_) g_object_unref(bus_);
  g_object_unref(cancel_);
  if (icon_) g_object_unref(icon_);
}

void StatusNotifierItem::onBus(GObject*, GAsyncResult* result, gpointer data) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;  // no session bus (or we are gone: the cancel made it fail)
  auto* self = static_cast<StatusNotifierItem*>(data);
  self->bus_ = bus;
  if (!itemInfo()) return;
  // interfaces[0] is the single interface kItemXml declares.
  self->objectId_ = g_dbus_connection_register_object(bus, kItemPath, itemInfo()->interfaces[0], itemVTable(),
                                                      self, nullptr, nullptr);
  if (!self->objectId_) return;
  // The process id keeps the names of concurrent instances apart: pid 4242 gives
  // org.kde.StatusNotifierItem-4242-1.
  self->busName_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Ownership is requested without callbacks; the watcher is told this name regardless of when it
  // is acquired.
  self->ownId_ = g_bus_own_name_on_connection(bus, self->busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                              nullptr, nullptr, nullptr);
  // Any signal on the watcher interface from the watcher's name at its path arrives here;
  // onWatcherSignal picks out the two host signals.
  self->signalId_ = g_dbus_connection_signal_subscribe(bus, kWatcher, kWatcher, nullptr, kWatcherPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &StatusNotifierItem::onWatcherSignal,
                                                       self, nullptr);
  // The appeared callback also fires for a watcher already running and again after each restart,
  // so the item registers anew every time.
  self->watchId_ = g_bus_watch_name_on_connection(bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &StatusNotifierItem::onWatcherAppeared,
                                                  &StatusNotifierItem::onWatcherVanished, self, nullptr);
}

void StatusNotifierItem::onWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // The five-second call is tied to cancel_, so it cannot complete into a destroyed item.
  g_dbus_connection_call(bus, kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", self->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         self->cancel_, &StatusNotifierItem::onRegistered, self);
}

void StatusNotifierItem::onWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
  // Without a watcher neither registration nor host knowledge holds, so both flags drop.
  static_cast<StatusNotifierItem*>(data)->setState(false, false);
}

void StatusNotifierItem::onRegistered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);  // refused, or we are gone
    return;
  }
  g_variant_unref(reply);
  auto* self = static_cast<StatusNotifierItem*>(data);
  // registered_ is set directly; the host query that follows fills hostPresent_ through setState.
  self->registered_ = true;
  g_dbus_connection_call(self->bus_, kWatcher, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, 5000, self->cancel_, &StatusNotifierItem::onHostProperty, self);
}

void StatusNotifierItem::onHostProperty(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);
    return;
  }
  auto* self = static_cast<StatusNotifierItem*>(data);
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // A missing value or anything but a boolean true counts as no host.
  bool host = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  // registered_ is passed back unchanged so only the host flag moves.
  self->setState(self->registered_, host);
}

void StatusNotifierItem::onWatcherSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                         const gchar* signal, GVariant*, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  if (std::strcmp(signal, "StatusNotifierHostRegistered") == 0) self->setState(self->registered_, true);
  else if (std::strcmp(signal, "StatusNotifierHostUnregistered") == 0) self->setState(self->registered_, false);
}

void StatusNotifierItem::setState(bool registered, bool host) {
  // changed fires only on a real flip: going from registered without host to registered with host
  // fires it, while a repeated HostRegistered does not.
  bool before = Shown();
  registered_ = registered;
  hostPresent_ = host;
  if (before != Shown() && handlers_.changed) handlers_.changed();
}

void StatusNotifierItem::onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  // Every call is answered first with an empty reply, so Scroll and SecondaryActivate are
  // acknowledged and ignored, and handlers run after the host has its answer.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::strcmp(method, "Activate") == 0) {
    if (self->handlers_.activate) self->handlers_.activate();
  } else if (std::strcmp(method, "ContextMenu") == 0) {
    gint x = 0, y = 0;
    // The host's coordinates are passed through unchanged.
    g_variant_get(parameters, "(ii)", &x, &y);
    if (self->handlers_.contextMenu) self->handlers_.contextMenu(x, y);
  }
}

GVariant* StatusNotifierItem::iconPixmap() const {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Two sizes are offered; with no icon the array stays empty.
  for (int size : {32, 64}) {
    if (!icon_) break;
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon_, size, size, GDK_INTERP_BILINEAR);
    if (!scaled) continue;
    // Guarantees four channels per pixel so the x * 4 offset below holds; add_alpha with FALSE
    // keeps every pixel opaque.
    GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(scaled) ? GDK_PIXBUF(g_object_ref(scaled))
                                                       : gdk_pixbuf_add_alpha(scaled, FALSE, 0, 0, 0);
    // Rows may be padded, so the row stride is used rather than size * 4.
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    GByteArray* argb = g_byte_array_sized_new(size * size * 4);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const guchar* p = pixels + y * stride + x * 4;
        // GdkPixbuf stores R, G, B, A; bytes 10, 20, 30, 255 become 255, 10, 20, 30.
        guchar px[4] = {p[3], p[0], p[1], p[2]};  // ARGB, network byte order
        g_byte_array_append(argb, px, 4);
      }
    }
    // The array's buffer moves into the bytes; the variant takes its own reference, so the local
    // one is dropped after.
    GBytes* bytes = g_byte_array_free_to_bytes(argb);
    g_variant_builder_add(&list, "(ii@ay)", size, size,
                          g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, bytes, TRUE));
    g_bytes_unref(bytes);
    g_object_unref(rgba);
    g_object_unref(scaled);
  }
  return g_variant_builder_end(&list);
}

GVariant* StatusNotifierItem::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                            const gchar* property, GError**, gpointer data) {
  auto* self = static_cast<StatusNotifierItem*>(data);
  if (std::strcmp(property, "Category") == 0) return g_variant_new_string("ApplicationStatus");
  if (std::strcmp(property, "Id") == 0) return g_variant_new_string("plumo");
  if (std::strcmp(property, "Title") == 0) return g_variant_new_string(self->title_.c_str());
  if (std::strcmp(property, "Status") == 0) return g_variant_new_string("Active");
  if (std::strcmp(property, "WindowId") == 0) return g_variant_new_int32(0);
  // No themed icon name is offered; the picture comes only through IconPixmap.
  if (std::strcmp(property, "IconName") == 0) return g_variant_new_string("");
  if (std::strcmp(property, "IconPixmap") == 0) return self->iconPixmap();
  if (std::strcmp(property, "ItemIsMenu") == 0) return g_variant_new_boolean(FALSE);
  // An unknown property yields null with no error set.
  return nullptr;
}

const GDBusInterfaceVTable* StatusNotifierItem::itemVTable() {
  // No set_property handler, matching the read-only properties declared in kItemXml.
  static const GDBusInterfaceVTable vtable = {&StatusNotifierItem::onMethod, &StatusNotifierItem::onGetProperty,
                                              nullptr, {}};
  return &vtable;
}

}  // namespace plumo
