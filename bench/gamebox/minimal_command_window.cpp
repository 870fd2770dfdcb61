// The reference for the time from a click on the top bar's "收藏" to the list page showing the
// favourite: the same two pages in two plain WebKitGTK views, and the least a program can do
// between them — ignore the top page's navigation to "#Collect" in its decide-policy handler
// and call the list page's set_xml with the game. No list file, no message box. Once both pages
// have loaded it writes "loaded" and the top view's place on the screen ("top=x y w h") to the
// file named by MINIMAL_STATE_FILE.
//   bench_gamebox_command_window LEFT-URL TOP-URL GAME-NAME GAME-URL
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkWidget* left = nullptr;
GtkWidget* top = nullptr;
std::string call;  // the set_xml call
int finished = 0;

gboolean writeState(gpointer) {
  const char* path = std::getenv("MINIMAL_STATE_FILE");
  GtkAllocation a;
  gtk_widget_get_allocation(top, &a);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(top), &x, &y);
  if (FILE* f = path ? std::fopen(path, "w") : nullptr) {
    std::fprintf(f, "loaded\ntop=%d %d %d %d\n", x + a.x, y + a.y, a.width, a.height);
    std::fclose(f);
  }
  return G_SOURCE_REMOVE;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED || g_object_get_data(G_OBJECT(view), "done")) return;
  g_object_set_data(G_OBJECT(view), "done", GINT_TO_POINTER(1));
  if (++finished == 2) g_timeout_add_full(G_PRIORITY_LOW, 20, writeState, nullptr, nullptr);
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || std::string(uri).find("#Collect") == std::string::npos) return FALSE;
  webkit_policy_decision_ignore(decision);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(left), call.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LEFT-URL TOP-URL GAME-NAME GAME-URL\n", argv[0]);
    return 2;
  }
  // The bench passes plain names and addresses: no quote or backslash to escape.
  call = std::string("set_xml('gamefavorites.xml', 'gamefavorites', '") + argv[3] + "', '" + argv[4] + "')";
  gtk_init(nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1042, 631);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  top = webkit_web_view_new();
  gtk_widget_set_size_request(top, -1, 40);
  gtk_box_pack_start(GTK_BOX(box), top, FALSE, FALSE, 0);
  left = webkit_web_view_new();
  gtk_widget_set_size_request(left, 190, -1);
  gtk_widget_set_halign(left, GTK_ALIGN_START);
  gtk_box_pack_start(GTK_BOX(box), left, TRUE, TRUE, 0);
  for (GtkWidget* view : {left, top}) g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), nullptr);
  g_signal_connect(top, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(left), argv[1]);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(top), argv[2]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
