#include "updatecontrol/ui/display.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace kwoupgrade {

namespace {

std::atomic<bool> forcedHeadless{false};

// One place initialises GTK for the whole module.
bool gtkDisplay() {
  if (gdk_display_get_default()) return true;
  static std::once_flag tried;
  std::call_once(tried, [] {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return;
    // The status icon exists only on X11; keep GTK from choosing another back end for us.
    gdk_set_allowed_backends("x11");
    gtk_init_check(nullptr, nullptr);
  });
  return gdk_display_get_default() != nullptr;
}

}  // namespace

bool EnsureDisplay() { return !forcedHeadless.load() && gtkDisplay(); }

void ForceHeadlessForTesting(bool headless) { forcedHeadless.store(headless); }

bool HeadlessForced() { return forcedHeadless.load(); }

}  // namespace kwoupgrade
