// The reference for plumo's start-up: the least a GTK program can do to show the same four
// pages — one window, four plain WebKitWebViews (each with WebKit's defaults, so each has a web
// process of its own), loaded at once. When all four have finished loading it writes "loaded"
// to the file named by MINIMAL_STATE_FILE, after the same short low-priority delay plumo's state
// file has, so both are seen the same way. With --shared the last three views are related to
// the first, so all four share one web process (for comparison only).
//   bench_gamebox_minimal_window [--shared] LEFT-URL TOP-URL LOGIN-URL HOME-URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int finished = 0;

gboolean writeLoaded(gpointer) {
  if (const char* path = std::getenv("MINIMAL_STATE_FILE")) {
    if (FILE* f = std::fopen(path, "w")) {
      std::fputs("loaded\n", f);
      std::fclose(f);
    }
  }
  return G_SOURCE_REMOVE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), "done")) return;
  g_object_set_data(G_OBJECT(view), "done", GINT_TO_POINTER(1));
  if (++finished == 4) g_timeout_add_full(G_PRIORITY_LOW, 20, writeLoaded, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool shared = argc > 1 && std::string(argv[1]) == "--shared";
  if (shared) {
    --argc;
    ++argv;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s [--shared] LEFT-URL TOP-URL LOGIN-URL HOME-URL\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1042, 631);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* grid = gtk_grid_new();
  gtk_container_add(GTK_CONTAINER(window), grid);
  const int cells[4][4] = {{0, 1, 1, 1}, {0, 0, 2, 1}, {0, 2, 1, 1}, {1, 1, 1, 2}};
  GtkWidget* first = nullptr;
  for (int i = 0; i < 4; ++i) {
    GtkWidget* view = shared && first ? webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(first))
                                      : webkit_web_view_new();
    if (!first) first = view;
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    gtk_grid_attach(GTK_GRID(grid), view, cells[i][0], cells[i][1], cells[i][2], cells[i][3]);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1 + i]);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
