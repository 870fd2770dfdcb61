#include "updatecontrol/ui/notifier_display.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

namespace notifier {

bool HaveDisplay() {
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

}  // namespace notifier
