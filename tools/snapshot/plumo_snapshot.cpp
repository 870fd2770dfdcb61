// plumo-snapshot FILE.png: writes what the X display ($DISPLAY) shows as a PNG file, for the
// demo and the GUI tests run under Xvfb, where no screenshot tool of a desktop exists.
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: plumo-snapshot FILE.png\n");
    return 2;
  }
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "plumo-snapshot: cannot open the display\n");
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  GError* error = nullptr;
  if (!shot || !gdk_pixbuf_save(shot, argv[1], "png", &error, nullptr)) {
    std::fprintf(stderr, "plumo-snapshot: %s\n", error ? error->message : "no picture of the screen");
    return 1;
  }
  g_object_unref(shot);
  return 0;
}
