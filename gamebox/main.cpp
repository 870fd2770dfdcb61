// plumo: the game box. One instance per session; no command line is read.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>

#include "gamebox/core/usage_log.h"
#include "gamebox/crash_guard.h"
#include "gamebox/main_window.h"
#include "gamebox/page_scripting.h"
#include "gamebox/test_state.h"
#include "platform/sync/named_mutex.h"

namespace {

// Declared before the window, so it outlives every window it observes.
std::unique_ptr<plumo::MainWindowObserver> testState;
std::unique_ptr<plumo::MainWindow> window;

// The usage records of the shutdown ("stop", the tabs' "show_end") go out on send threads
// nobody else waits for; the process leaves when none of them is left, or after this long.
constexpr std::chrono::seconds kExitRecordsWait{2};

// SIGTERM, SIGHUP and SIGINT end the program like "关闭". The handler only notes the request and
// wakes the main loop through a pipe; the GUI thread acts on it. A request that comes before the
// window exists means no window is made at all.
volatile std::sig_atomic_t endRequested = 0;
int endWakeup[2] = {-1, -1};

void onEndSignal(int) {
  int saved = errno;
  endRequested = 1;
  if (endWakeup[1] >= 0) {
    ssize_t ignored = ::write(endWakeup[1], "x", 1);
    (void)ignored;
  }
  errno = saved;
}

gboolean onEndRequested(gint fd, GIOCondition, gpointer) {
  char drain[64];
  while (::read(fd, drain, sizeof drain) > 0) {
  }
  if (window) plumo::Guarded("SessionEnd", [] { window->Terminate(); });
  return G_SOURCE_CONTINUE;
}

// Installed first thing, and the signals unblocked: a parent may have started us with them
// blocked, and a request it sent early waits for exactly this moment.
void takeEndSignals() {
  if (::pipe2(endWakeup, O_CLOEXEC | O_NONBLOCK) != 0) endWakeup[0] = endWakeup[1] = -1;
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigset_t ends;
  sigemptyset(&ends);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    ::sigaction(sig, &action, nullptr);
    sigaddset(&ends, sig);
  }
  ::sigprocmask(SIG_UNBLOCK, &ends, nullptr);
}

void onActivate(GtkApplication* app, gpointer) {
  if (window) return;
  // Asked to end before there was anything to end: no window, no "start", no "stop".
  if (endRequested) return;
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
  takeEndSignals();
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
  if (endWakeup[0] >= 0) g_unix_fd_add(endWakeup[0], G_IO_IN, onEndRequested, nullptr);
  // Only when the tests or the demo ask for it (PLUMO_TEST_STATE_FILE).
  testState = plumo::MakeTestStateWriter();
  plumo::EnablePageScripting();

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
