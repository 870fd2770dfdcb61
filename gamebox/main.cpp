// plumo: the game box. One instance per session; no command line is read.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/prctl.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "gamebox/main_window.h"
#include "gamebox/crash_guard.h"
#include "platform/sync/named_mutex.h"

namespace {

std::unique_ptr<plumo::MainWindow> form;

// The usage records of the shutdown ("stop", the tabs' "show_end") go out on threads of their
// own that nobody waits for; leaving the process at once would end them before they sent. The
// GUI thread is renamed before the shutdown, so every thread it starts from then on carries
// that name until it names itself; the process leaves when none of those is left, or after
// two seconds.
constexpr const char* kExitThreadName = "plumo-exit";

int threadsNamed(const char* name) {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return 0;
  std::string self = std::to_string(::gettid());
  while (dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] == '.' || self == e->d_name) continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

void waitForExitRecords() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (threadsNamed(kExitThreadName) > 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

gboolean onEndSignal(gpointer) {
  if (form) plumo::Guarded("SessionEnd", [] { form->Terminate(); });
  return G_SOURCE_CONTINUE;
}

void onActivate(GtkApplication* app, gpointer) {
  if (form) return;
  plumo::Guarded("FormCreate", [app] {
    form = std::make_unique<plumo::MainWindow>(app);
    form->Start();
    gtk_widget_show(GTK_WIDGET(form->Window()));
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

  try {
    g_application_run(G_APPLICATION(app), 0, nullptr);
  } catch (...) {
    // An exception escaping the message loop ends it; the shutdown still runs.
  }

  ::prctl(PR_SET_NAME, kExitThreadName, 0, 0, 0);
  plumo::Guarded("FormDestroy", [] { if (form) form->Shutdown(); });
  form.reset();
  waitForExitRecords();
  g_object_unref(app);
  instance.unlock();
  instance.close();
  return 0;
}
