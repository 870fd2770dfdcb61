// plumo: the game box. One instance per session; no command line is read.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "gamebox/core/usage_log.h"
#include "gamebox/crash_guard.h"
#include "gamebox/main_window.h"
#include "gamebox/test_state.h"
#include "platform/sync/named_mutex.h"

namespace {

// Declared before the window, so it outlives every window it observes.
std::unique_ptr<plumo::MainWindowObserver> testState;
std::unique_ptr<plumo::MainWindow> window;

// The usage records of the shutdown ("stop", the tabs' "show_end") go out on send threads
// nobody else waits for; the process leaves when none of them is left, or after this long.
constexpr std::chrono::seconds kExitRecordsWait{2};

gboolean onEndSignal(gpointer) {
  if (window) plumo::Guarded("SessionEnd", [] { window->Terminate(); });
  return G_SOURCE_CONTINUE;
}

void onActivate(GtkApplication* app, gpointer) {
  if (window) return;
  plumo::Guarded("FormCreate", [app] {
    window = std::make_unique<plumo::MainWindow>(app);
    if (testState) window->SetObserver(testState.get());
    window->Start();
    gtk_widget_show(GTK_WIDGET(window->Window()));
  });
  g_application_hold(G_APPLICATION(app));
}

}  // namespace

int main() {
  // The session-wide single-instance lock; a second process leaves at once, without a window
  // and without telling the running one.
  platform::sync::NamedMutex instance = platform::sync::NamedMutex::create("kqPlumo1024", true);
  if (instance.alreadyExisted()) return 0;

  // The tray icon and the global hot key are X11 services; on Wayland this runs on XWayland.
  gdk_set_allowed_backends("x11");
  GtkApplication* app = gtk_application_new("org.ludexa.Plumo", G_APPLICATION_NON_UNIQUE);
  // The session manager's end of session quits the application like "关闭".
  g_object_set(app, "register-session", TRUE, nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
  g_unix_signal_add(SIGTERM, onEndSignal, nullptr);
  g_unix_signal_add(SIGHUP, onEndSignal, nullptr);
  g_unix_signal_add(SIGINT, onEndSignal, nullptr);
  // Only when the tests or the demo ask for it (PLUMO_TEST_STATE_FILE).
  testState = plumo::MakeTestStateWriter();

  try {
    g_application_run(G_APPLICATION(app), 0, nullptr);
  } catch (...) {
    // An exception escaping the message loop ends it; the shutdown still runs.
  }

  plumo::Guarded("FormDestroy", [] { if (window) window->Shutdown(); });
  window.reset();
  plumo::WaitForUsageSends(kExitRecordsWait);
  testState.reset();
  g_object_unref(app);
  instance.unlock();
  instance.close();
  return 0;
}
