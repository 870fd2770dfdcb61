// The D-Bus side of a desktop, faked on the test's private session bus: a StatusNotifierItem
// watcher with a host (a panel that shows such items) and a session manager that can tell its
// registered clients to stop (the end of the session).
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <thread>

namespace plumo::test {

class FakeDesktop {
 public:
  struct Services {
    bool trayWatcher = false;
    bool sessionManager = false;
  };
  FakeDesktop(const std::string& busAddress, Services services);
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  bool ready() const { return ready_; }
  // The bus name of the item registered with the watcher ("" while none).
  std::string registeredItem();
  // The unique name of the client plumo (org.ludexa.Plumo) registered with the session manager
  // ("" while none); other programs registering are not remembered.
  std::string sessionClient();
  // The panel's click on the item: calls its Activate method. False when the call failed.
  bool activateItem();
  // The session ends: sends Stop to the registered client.
  bool stopSession();

 private:
  void run(std::string address, Services services);
  static void onMethod(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* onProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                              GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::string item_, client_;
  bool ready_ = false;
  std::thread thread_;
};

}  // namespace plumo::test
