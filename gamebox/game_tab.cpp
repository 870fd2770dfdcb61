#include "gamebox/game_tab.h"

#include "gamebox/main_window.h"
#include "gamebox/cache_feed.h"
#include "gamebox/core/title_cut.h"
#include "gamebox/crash_guard.h"
#include "gamebox/web_panes.h"
#include "platform/text/text.h"

namespace plumo {
namespace {

bool isHttp(const std::string& url) { return platform::asciiLower(url.substr(0, 7)) == "http://"; }

}  // namespace

TviewForm::TviewForm(MainWindow& owner, WebKitWebView* related) : owner_(owner) {
  cancel_ = g_cancellable_new();
  // The borderless form filling its tab (design size 491 x 345), holding only FMIE.
  form_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(form_);
  FMIE = NewWebView(related);
  gtk_widget_set_vexpand(GTK_WIDGET(FMIE), TRUE);
  gtk_widget_set_hexpand(GTK_WIDGET(FMIE), TRUE);
  gtk_box_pack_start(GTK_BOX(form_), GTK_WIDGET(FMIE), TRUE, TRUE, 0);
  // Silent: WebKit shows no dialogs for script errors of the page, so nothing to switch off.
  g_signal_connect(FMIE, "decide-policy", G_CALLBACK(&TviewForm::onDecidePolicy), this);
  g_signal_connect(FMIE, "create", G_CALLBACK(&TviewForm::onCreate), this);
  g_signal_connect(FMIE, "load-changed", G_CALLBACK(&TviewForm::onLoadChanged), this);
  g_signal_connect(FMIE, "notify::title", G_CALLBACK(&TviewForm::onTitleChanged), this);
  FeedUrlCacheFrom(FMIE, owner_.Config().flashFolder);  // "#Download" copies game files out of it
}

TviewForm::~TviewForm() {
  g_cancellable_cancel(cancel_);
  if (posted_) g_source_remove(posted_);
  g_signal_handlers_disconnect_by_data(FMIE, this);
  if (isHttp(FCurrentUrl)) owner_.SendUsageEvent("show_end", FCurrentUrl);
  gtk_widget_destroy(form_);
  g_object_unref(form_);
  g_object_unref(cancel_);
}

void TviewForm::OpenUrl(const std::string& url) {
  FCurrentUrl = url;
  if (!posted_) posted_ = g_idle_add(&TviewForm::onPostedNavigate, this);
}

gboolean TviewForm::onPostedNavigate(gpointer data) {
  auto* self = static_cast<TviewForm*>(data);
  self->posted_ = 0;
  Guarded("TviewForm.OpenUrl", [self] {
    if (!self->FCurrentUrl.empty()) webkit_web_view_load_uri(self->FMIE, self->FCurrentUrl.c_str());
  });
  return G_SOURCE_REMOVE;
}

void TviewForm::Reload() {
  if (!webkit_web_view_get_uri(FMIE)) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "页面调整异常！");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return;
  }
  webkit_web_view_reload(FMIE);
}

gboolean TviewForm::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<TviewForm*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  Guarded("OnBeforeNavigate2", [&] { self->OnBeforeNavigate2(url); });
  webkit_policy_decision_use(decision);  // a tab's navigations are never cancelled
  return TRUE;
}

void TviewForm::OnBeforeNavigate2(const std::string& url) {
  if (!isHttp(url)) return;
  FCurrentUrl = url;
  owner_.SendUsageEvent("show_begin", url);
  owner_.StateChanged();
}

GtkWidget* TviewForm::onCreate(WebKitWebView* view, WebKitNavigationAction*, gpointer data) {
  auto* self = static_cast<TviewForm*>(data);
  GtkWidget* created = nullptr;
  Guarded("OnNewWindow2", [&] { created = GTK_WIDGET(self->owner_.NewWindowTab(view)); });
  return created;
}

void TviewForm::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<TviewForm*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->titlePending_ = false;
    return;
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  // load-changed reports the top-level document only; frames never reach here.
  const char* uri = webkit_web_view_get_uri(view);
  std::string url = uri ? uri : "";
  Guarded("OnDocumentComplete", [&] { self->OnDocumentComplete(url); });
}

void TviewForm::OnDocumentComplete(const std::string& url) {
  ++loadsFinished_;
  // The title of a small page may arrive just after the load: take it when it comes.
  titlePending_ = true;
  applyTitle();

  FItem.Form = this;
  // n, then f: a missing n leaves the record as it was; a missing f leaves all but Txt.
  ReadPageVariable(FMIE, "n", cancel_, [this, url](bool ok, const std::string& txt) {
    if (!ok) return;
    ReadPageVariable(FMIE, "f", cancel_, [this, url, txt](bool ok, const std::string& swf) {
      FItem.Txt = txt;
      if (ok) {
        FItem.Swf = swf;
        FItem.Url = url;
      }
      owner_.StateChanged();
    });
  });
  owner_.StateChanged();
}

void TviewForm::onTitleChanged(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<TviewForm*>(data);
  Guarded("OnTitleChange", [self] { self->applyTitle(); });
}

void TviewForm::applyTitle() {
  if (!titlePending_) return;
  const char* title = webkit_web_view_get_title(FMIE);
  if (!title || !*title) return;  // an empty title leaves the caption
  if (onTitle) onTitle(CutTitle(title));
  owner_.StateChanged();
}

TkqTabSheet::TkqTabSheet(MainWindow& owner, GtkNotebook* pageControl, WebKitWebView* related)
    : pageControl_(pageControl) {
  page_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  FView = new TviewForm(owner, related);
  gtk_box_pack_start(GTK_BOX(page_), FView->Widget(), TRUE, TRUE, 0);
  FView->onTitle = [this](const std::string& caption) { SetCaption(caption); };

  GtkWidget* tab = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  label_ = gtk_label_new("");
  close_ = gtk_button_new_with_label("×");
  gtk_button_set_relief(GTK_BUTTON(close_), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(close_, FALSE);
  gtk_style_context_add_class(gtk_widget_get_style_context(close_), "tab-close");
  gtk_box_pack_start(GTK_BOX(tab), label_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(tab), close_, FALSE, FALSE, 0);
  gtk_widget_show_all(tab);
  g_signal_connect_swapped(close_, "clicked", G_CALLBACK(+[](TkqTabSheet* self) {
                             if (gameForm) gameForm->TabCloseClicked(self);
                           }),
                           this);
  gtk_notebook_append_page(pageControl_, page_, tab);
}

TkqTabSheet::~TkqTabSheet() {
  delete FView;
  FView = nullptr;
  int index = gtk_notebook_page_num(pageControl_, page_);
  if (index >= 0) gtk_notebook_remove_page(pageControl_, index);
}

void TkqTabSheet::SetCaption(const std::string& caption) { gtk_label_set_text(GTK_LABEL(label_), caption.c_str()); }

std::string TkqTabSheet::Caption() const { return gtk_label_get_text(GTK_LABEL(label_)); }

}  // namespace plumo
