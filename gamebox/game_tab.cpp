#include "gamebox/game_tab.h"

#include <string_view>

#include "gamebox/cache_feed.h"
#include "gamebox/core/title_cut.h"
#include "gamebox/crash_guard.h"
#include "gamebox/main_window.h"
#include "gamebox/web_panes.h"
#include "platform/text/text.h"

namespace plumo {
namespace {

bool isHttp(const std::string& url) { return platform::asciiLower(url.substr(0, 7)) == "http://"; }

}  // namespace

GameTab::GameTab(MainWindow& owner, GtkNotebook* tabs, WebKitWebView* related) : owner_(owner), tabs_(tabs) {
  recordRead_ = g_cancellable_new();
  // The page fills its tab and holds only the view.
  page_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  view_ = NewWebView(related);
  gtk_widget_set_vexpand(GTK_WIDGET(view_), TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(view_), TRUE);
  gtk_box_pack_start(GTK_BOX(page_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  // Silent: WebKit shows no dialogs for script errors of the page, so nothing to switch off.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GameTab::onDecidePolicy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&GameTab::onCreate), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&GameTab::onLoadChanged), this);
  g_signal_connect(view_, "notify::title", G_CALLBACK(&GameTab::onTitleChanged), this);
  FeedUrlCacheFrom(view_, owner_.Config().flashFolder);  // "#Download" copies game files out of it

  GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  label_ = gtk_label_new("");
  close_ = gtk_button_new_with_label("×");
  gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(close_, FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(close_), "tab-close");
  gtk_box_pack_start(GTK_BOX(tab), label_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(tab), close_, FALSE, FALSE, 0);
  gtk_widget_show_all(tab);
  g_signal_connect_swapped(close_, "clicked", G_CALLBACK(+[](GameTab* self) { self->owner_.TabCloseClicked(self); }),
                           this);
  gtk_notebook_append_page(tabs_, page_, tab);
}

GameTab::~GameTab() {
  g_cancellable_cancel(recordRead_);
  if (posted_) g_source_remove(posted_);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (isHttp(currentUrl_)) owner_.SendUsageEvent("show_end", currentUrl_);
  // The view goes first, then the page.
  gtk_widget_destroy(GTK_WIDGET(view_));
  view_ = nullptr;
  g_object_unref(recordRead_);
  int index = gtk_notebook_page_num(tabs_, page_);
  if (index >= 0) gtk_notebook_remove_page(tabs_, index);
}

void GameTab::OpenUrl(const std::string& url) {
  currentUrl_ = url;
  if (!posted_) posted_ = g_idle_add(&GameTab::onPostedNavigate, this);
}

gboolean GameTab::onPostedNavigate(gpointer data) {
  auto* self = static_cast<GameTab*>(data);
  self->posted_ = 0;
  Guarded("TviewForm.OpenUrl", [self] {
    if (!self->currentUrl_.empty()) webkit_web_view_load_uri(self->view_, self->currentUrl_.c_str());
  });
  return G_SOURCE_REMOVE;
}

void GameTab::Reload() {
  // Nothing to reload: a tab that never loaded a page, or holds only the empty page a new window
  // without an address starts with.
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !*uri || std::string_view(uri) == "about:blank") {
    owner_.ShowMessage("页面调整异常！");
    return;
  }
  webkit_web_view_reload(view_);
}

void GameTab::SetCaption(const std::string& caption) { gtk_label_set_text(GTK_LABEL(label_), caption.c_str()); }

std::string GameTab::Caption() const { return gtk_label_get_text(GTK_LABEL(label_)); }

gboolean GameTab::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<GameTab*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  Guarded("OnBeforeNavigate2", [&] { self->BeforeNavigation(url); });
  webkit_policy_decision_use(decision);  // a tab's navigations are never cancelled
  return TRUE;
}

void GameTab::BeforeNavigation(const std::string& url) {
  if (!isHttp(url)) return;
  currentUrl_ = url;
  owner_.SendUsageEvent("show_begin", url);
  owner_.StateChanged();
}

GtkWidget* GameTab::onCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* self = static_cast<GameTab*>(data);
  GtkWidget* created = nullptr;
  Guarded("OnNewWindow2", [&] { created = GTK_WIDGET(self->owner_.NewWindowTab(view)); });
  return created;
}

void GameTab::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GameTab*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->titlePending_ = false;
    self->restartRecordRead();  // what the page before is still reading is not this page's
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // load-changed reports the top-level document only; frames never reach here.
  Guarded("OnDocumentComplete", [self] { self->DocumentComplete(); });
}

void GameTab::restartRecordRead() {
  g_cancellable_cancel(recordRead_);
  g_object_unref(recordRead_);
  recordRead_ = g_cancellable_new();
}

void GameTab::DocumentComplete() {
  ++loadsFinished_;
  // The title of a small page may arrive just after the load: take it when it comes.
  titlePending_ = true;
  applyTitle();

  // n, f and the address in one reading of this document; a later load drops it unread. A
  // missing n leaves the record as it was; a missing f leaves all but the name.
  restartRecordRead();
  ReadGameVariables(view_, recordRead_, [this](bool ok, const PageGameVariables& read) {
    if (!ok || !read.hasName) return;
    record_.name = read.name;
    if (read.hasFile) {
      record_.flashFile = read.file;
      record_.url = read.url;
    }
    owner_.StateChanged();
  });
  owner_.StateChanged();
}

void GameTab::onTitleChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GameTab*>(data);
  Guarded("OnTitleChange", [self] { self->applyTitle(); });
}

void GameTab::applyTitle() {
  if (!titlePending_) return;
  const char* title = webkit_web_view_get_title(view_);
  if (!title || !*title) return;  // an empty title leaves the caption
  SetCaption(CutTitle(title));
  owner_.StateChanged();
}

}  // namespace plumo
