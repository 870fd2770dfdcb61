/*
 * Stands in for the desktop on a test D-Bus bus: a tray watcher that keeps the item registered
 * with it, and a session manager that keeps the sender that registered as plumo. Tests can then
 * activate that item or send that client a Stop. A private GLib main loop on its own thread serves
 * the calls, and the constructor waits until the connection and name claims are done. Handlers on
 * that thread and test calls from another meet only through mutex_. ready_ tells whether every
 * service asked for was claimed.
 */
#include "fake_desktop.h"

#include <chrono>
#include <condition_variable>
#include <cstring>

namespace plumo::test {
namespace {

constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg name='service' type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "</interface></node>";

constexpr const char* kManagerXml =
    "<node><interface name='org.gnome.SessionManager'>"
    "<method name='RegisterClient'><arg name='app_id' type='s' direction='in'/>"
    "<arg name='client_startup_id' type='s' direction='in'/><arg name='client_id' type='o' direction='out'/></method>"
    "<method name='UnregisterClient'><arg name='client_id' type='o' direction='in'/></method>"
    "</interface></node>";

constexpr const char* kClientPath = "/org/gnome/SessionManager/Client1";

}  // namespace

// Returns only after run has finished on the new thread, so bus_ and ready_ are set before the
// test uses the object.
FakeDesktop::FakeDesktop(const std::string& busAddress, Services services) {
  std::mutex started;
  std::condition_variable cv;
  bool done = false;
  thread_ = std::thread([&, busAddress, services] {
    context_ = g_main_context_new();
    // Making the context the thread default before run means the objects registered there dispatch
    // their calls to this thread's loop, not the test's.
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    run(busAddress, services);
    {
      std::lock_guard lock(started);
      done = true;
    }
    cv.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock lock(started);
  cv.wait(lock, [&] { return done; });
}

FakeDesktop::~FakeDesktop() {
  // The quit is queued on the loop's own context so it runs on that thread; bus_ is closed only
  // after join, when no handler can still be running.
  g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, loop_);
  thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void FakeDesktop::run(std::string address, Services services) {
  // The bus may still be setting up its socket when the test starts: try for a few seconds.
  for (int attempt = 0; attempt < 50 && !bus_; ++attempt) {
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus_) g_usleep(100000);
  }
  // With no connection nothing is claimed and ready_ is not set to true.
  if (!bus_) return;
  static const GDBusInterfaceVTable vtable = {&FakeDesktop::onMethod, &FakeDesktop::onProperty, nullptr, {}};
  auto claim = [&](const char* xml, const char* path, const char* name) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    guint id = g_dbus_connection_register_object(bus_, path, info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // Flag 4 asks not to be queued, so a name another owner already holds fails at once instead of
    // waiting; a reply of 1 means this connection is the primary owner.
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 result = 0;
    if (r) {
      g_variant_get(r, "(u)", &result);
      g_variant_unref(r);
    }
    return id != 0 && result == 1;  // primary owner
  };
  bool ok = true;
  // The claim is written before "&& ok" so the session manager is still claimed after a failed
  // watcher claim.
  if (services.trayWatcher) ok = claim(kWatcherXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher") && ok;
  if (services.sessionManager) ok = claim(kManagerXml, "/org/gnome/SessionManager", "org.gnome.SessionManager") && ok;
  ready_ = ok;
}

void FakeDesktop::onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<FakeDesktop*>(data);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    {
      std::lock_guard lock(self->mutex_);
      // A service given as an object path (leading '/') names no bus name, so the caller's unique
      // name is kept instead; a later registration replaces the earlier one.
      self->item_ = (service && service[0] != '/') ? service : sender;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (std::strcmp(method, "RegisterClient") == 0) {
    // Other programs of the session register too (at-spi-bus-launcher): only plumo's counts.
    const gchar* appId = nullptr;
    const gchar* startupId = nullptr;
    g_variant_get(parameters, "(&s&s)", &appId, &startupId);
    if (appId && std::strcmp(appId, "org.ludexa.Plumo") == 0) {
      std::lock_guard lock(self->mutex_);
      self->client_ = sender;
    }
    // Every caller gets the same client path, but only plumo's sender is kept as the one to stop.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", kClientPath));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

GVariant* FakeDesktop::onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                  GError**, gpointer data) {
  auto* self = static_cast<FakeDesktop*>(data);
  if (std::strcmp(property, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  if (std::strcmp(property, "RegisteredStatusNotifierItems") == 0) {
    std::lock_guard lock(self->mutex_);
    const gchar* items[] = {self->item_.c_str(), nullptr};
    // The count of 0 yields an empty list until an item has registered.
    return g_variant_new_strv(items, self->item_.empty() ? 0 : 1);
  }
  return nullptr;
}

std::string FakeDesktop::registeredItem() {
  std::lock_guard lock(mutex_);
  return item_;
}

std::string FakeDesktop::sessionClient() {
  std::lock_guard lock(mutex_);
  return client_;
}

// Calls Activate on the item's /StatusNotifierItem object, as a tray click would, and reports
// whether it answered within five seconds.
bool FakeDesktop::activateItem() {
  std::string item = registeredItem();
  if (item.empty() || !bus_) return false;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(bus_, item.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                                            "Activate", g_variant_new("(ii)", 0, 0), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, &error);
  if (!r) {
    g_error_free(error);
    return false;
  }
  g_variant_unref(r);
  return true;
}

bool FakeDesktop::stopSession() {
  std::string client = sessionClient();
  if (client.empty() || !bus_) return false;
  // The signal is addressed to the client's unique name alone, from the client path handed out at
  // registration.
  return g_dbus_connection_emit_signal(bus_, client.c_str(), kClientPath, "org.gnome.SessionManager.ClientPrivate",
                                       "Stop", nullptr, nullptr);
}

}  // namespace plumo::test
