#include "gamebox/main_window.h"

#include <keybinder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "gamebox/core/ad_engine.h"
#include "gamebox/core/reg_info.h"
#include "gamebox/core/usage_log.h"
#include "gamebox/crash_guard.h"
#include "gamebox/message_box.h"
#include "gamebox/test_state.h"
#include "gamebox/web_panes.h"
#include "platform/process/module_path.h"
#include "platform/process/spawn.h"
#include "platform/version/version.h"

namespace plumo {

TgameForm* gameForm = nullptr;

namespace {

constexpr const char* kHotKey = "<Ctrl>B";

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool isFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Centre of WIDGET on the screen; false while it is not on screen.
bool screenCentre(GtkWidget* widget, int& x, int& y) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  GtkWidget* parent = gtk_widget_get_has_window(widget) ? gtk_widget_get_parent(widget) : widget;
  GdkWindow* window = parent ? gtk_widget_get_window(parent) : nullptr;
  if (!window) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  x = ox + a.x + a.width / 2;
  y = oy + a.y + a.height / 2;
  return true;
}

void pumpPendingEvents() {
  bool any = false;
  while (g_main_context_pending(nullptr)) {
    g_main_context_iteration(nullptr, FALSE);
    any = true;
  }
  // Nothing to serve: do not spin at full speed while the engine winds down.
  if (!any) g_usleep(2000);
}

void openWithDefaultBrowser(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_error_free(error);
}

}  // namespace

TgameForm::TgameForm(GtkApplication* app) : app_(app) {
  gameForm = this;
  CreateComponents();
}

TgameForm::~TgameForm() {
  FormDestroy();
  if (gameForm == this) gameForm = nullptr;
}

void TgameForm::CreateComponents() {
  GtkCssProvider* skin = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(skin, "/plumo/skin.css");
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(skin),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(skin);

  builder_ = gtk_builder_new_from_resource("/plumo/main_window.ui");
  window_ = GTK_WINDOW(gtk_builder_get_object(builder_, "TgameForm"));
  spSkinPanel1 = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinPanel1"));
  spSkinPanel3 = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinPanel3"));
  spSkinPageControl1 = GTK_NOTEBOOK(gtk_builder_get_object(builder_, "spSkinPageControl1"));
  spSkinStatusPanel1 = GTK_LABEL(gtk_builder_get_object(builder_, "spSkinStatusPanel1"));
  spSkinLinkLabel1 = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinLinkLabel1"));

  GdkPixbuf* icon = gdk_pixbuf_new_from_resource_at_scale("/plumo/plumo.svg", 64, 64, TRUE, nullptr);
  if (icon) gtk_window_set_icon(window_, icon);
  gtk_application_add_window(app_, window_);

  // Each pane has a web process of its own (see NewWebView).
  WebBrowser1 = NewWebView(nullptr);
  WebBrowser2 = NewWebView(nullptr);
  WebBrowser3 = NewWebView(nullptr);
  gtk_widget_set_size_request(GTK_WIDGET(WebBrowser2), -1, 40);
  gtk_widget_set_hexpand(GTK_WIDGET(WebBrowser2), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(WebBrowser1), TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(WebBrowser3), -1, 110);
  gtk_box_pack_start(GTK_BOX(spSkinPanel3), GTK_WIDGET(WebBrowser2), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(spSkinPanel1), GTK_WIDGET(WebBrowser1), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(spSkinPanel1), GTK_WIDGET(WebBrowser3), FALSE, FALSE, 0);
  for (WebKitWebView* pane : {WebBrowser1, WebBrowser2, WebBrowser3}) {
    gtk_widget_show(GTK_WIDGET(pane));
    g_signal_connect(pane, "load-changed", G_CALLBACK(&TgameForm::onPaneLoadChanged), this);
    g_signal_connect(pane, "create", G_CALLBACK(&TgameForm::onPaneCreate), this);
  }
  g_signal_connect(WebBrowser1, "decide-policy", G_CALLBACK(&TgameForm::onPaneDecidePolicy), this);
  g_signal_connect(WebBrowser2, "decide-policy", G_CALLBACK(&TgameForm::onPaneDecidePolicy), this);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&TgameForm::onDeleteEvent), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&TgameForm::onWindowState), this);
  if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(spSkinLinkLabel1)); GTK_IS_LABEL(text))
    gtk_label_set_markup(GTK_LABEL(text), "<u>检查新版本</u>");
  g_signal_connect(spSkinLinkLabel1, "activate-link", G_CALLBACK(&TgameForm::onLinkActivate), this);
  g_signal_connect(spSkinPageControl1, "switch-page", G_CALLBACK(&TgameForm::onSwitchPage), this);
  g_signal_connect_swapped(window_, "size-allocate", G_CALLBACK(+[](TgameForm* self) { self->StateChanged(); }), this);

  GtkMenu* menu = GTK_MENU(gtk_builder_get_object(builder_, "spSkinPopupMenu1"));
  spSkinPopupMenu1 = GTK_WIDGET(menu);
  for (const char* change : {"map", "unmap"})
    g_signal_connect_swapped(menu, change, G_CALLBACK(+[](TgameForm* self) { self->StateChanged(); }), this);
  g_signal_connect_swapped(gtk_builder_get_object(builder_, "N1"), "activate",
                           G_CALLBACK(+[](TgameForm* self) { Guarded("N1Click", [self] { self->ShowMainWindow(); }); }),
                           this);
  g_signal_connect_swapped(gtk_builder_get_object(builder_, "N2"), "activate",
                           G_CALLBACK(+[](TgameForm* self) { Guarded("N2Click", [self] { self->Terminate(); }); }),
                           this);
  TrayIcon::Handlers tray;
  tray.doubleClick = [this] { ShowMainWindow(); };
  tray.changed = [this] { StateChanged(); };
  spTrayIcon1 = std::make_unique<TrayIcon>(icon, menu, std::move(tray));
  if (icon) g_object_unref(icon);

  SetTestStateSource([this] { return StateText(); });
}

void TgameForm::FormCreate() {
  FDir = platform::executablePath();
  FDir = FDir.substr(0, FDir.rfind('/') + 1);
  config_ = ReadBoxConfig(FDir + kBoxConfigFileName);
  FLeftPage = readWholeFile(FDir + "leftview/leftbak.html");

  webkit_web_view_load_uri(WebBrowser1, FileUrl(FDir + "leftview/leftbak.html").c_str());
  webkit_web_view_load_uri(WebBrowser2, FileUrl(FDir + "leftview/top.html").c_str());
  webkit_web_view_load_uri(WebBrowser3, config_.loginPage.c_str());

  OpenTab(config_.homePage, "盒子首页");

  gtk_widget_get_size_request(spSkinPanel1, &FLeftWidth, nullptr);
  FLeftOpen = true;

  RegisterHotKey();

  FVersion = platform::FileVersionString(platform::executablePath());
  gtk_label_set_text(spSkinStatusPanel1, ("Ver: " + FVersion).c_str());
  SetCrashReportTarget(FDir, FVersion);

  RegInfo reg = ReadRegInfo(FDir + "PlumoReg.ini");
  FRegId = reg.id;
  FRegVer = reg.ver;
  FRegTimes = reg.times;
  FLogTail = MakeLogTail(FRegVer, FVersion, FRegId, FRegTimes);

  SendUsageEvent("start", "");

  if (LoadAdEngine(FDir)) FAdHandle = InitAdEngine(config_);

  std::string upgrader = FDir + "IbxUpgrade.exe";
  if (isFile(upgrader)) {
    // Started directly, without a shell and in our working folder, as the command line
    // "<FDir>IbxUpgrade.exe -i tovix" would start it; not waited for.
    platform::process::spawnProcess({upgrader, "-i", "tovix"});
    g_timeout_add_seconds(5, +[](gpointer) -> gboolean {
      return platform::process::reapExitedChildren() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  }
  StateChanged();
}

void TgameForm::FormDestroy() {
  if (destroyed_) return;
  destroyed_ = true;
  SendUsageEvent("stop", "");
  UnregisterHotKey();
  StopAdEngine(FAdHandle, pumpPendingEvents);

  // The components go only now; each tab's view window reports "show_end" as it goes.
  SetTestStateSource(nullptr);
  spTrayIcon1.reset();
  spSkinPopupMenu1 = nullptr;
  while (!tabs_.empty()) tabs_.pop_back();
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  if (builder_) g_object_unref(builder_);
  builder_ = nullptr;
}

void TgameForm::Terminate() {
  if (terminating_) return;
  terminating_ = true;
  g_application_quit(G_APPLICATION(app_));
}

void TgameForm::ShowMainWindow() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  iconified_ = false;
  StateChanged();
}

void TgameForm::HideMainWindow() {
  if (!window_) return;
  if (spTrayIcon1 && spTrayIcon1->InNotificationArea()) {
    gtk_widget_hide(GTK_WIDGET(window_));
  } else {
    // No notification area to come back from: the taskbar has to stay the way back.
    gtk_window_iconify(window_);
    iconified_ = true;
  }
  StateChanged();
}

void TgameForm::RegisterHotKey() {
  keybinder_init();
  // Registered for exactly Ctrl+B; a failure (the key is taken, no X11) is silent.
  FHotKey = keybinder_bind(kHotKey, &TgameForm::onHotKey, this);
}

void TgameForm::UnregisterHotKey() {
  if (!FHotKey) return;
  keybinder_unbind(kHotKey, &TgameForm::onHotKey);
  FHotKey = false;
}

void TgameForm::onHotKey(const char*, void* data) {
  auto* self = static_cast<TgameForm*>(data);
  Guarded("WM_HOTKEY", [self] { self->HideMainWindow(); });
}

TkqTabSheet* TgameForm::OpenTab(const std::string& url, const std::string& caption, WebKitWebView* related) {
  auto owned = std::make_unique<TkqTabSheet>(*this, spSkinPageControl1, related);
  TkqTabSheet* tab = owned.get();
  tabs_.push_back(std::move(owned));
  tab->SetCaption("加载中 " + std::to_string(gtk_notebook_get_n_pages(spSkinPageControl1)));
  if (!url.empty()) tab->FView->OpenUrl(url);
  gtk_widget_show_all(tab->Page());
  if (!caption.empty()) tab->SetCaption(caption);
  gtk_notebook_set_current_page(spSkinPageControl1, gtk_notebook_page_num(spSkinPageControl1, tab->Page()));
  StateChanged();
  return tab;
}

void TgameForm::TabCloseClicked(TkqTabSheet* page) {
  Guarded("spSkinPageControl1Close", [&] {
    bool canClose = true;
    spSkinPageControl1Close(page, canClose);
    if (!canClose) return;
    for (auto it = tabs_.begin(); it != tabs_.end(); ++it) {
      if (it->get() == page) {
        std::unique_ptr<TkqTabSheet> closing = std::move(*it);
        tabs_.erase(it);
        closing.reset();  // hides the tab and destroys the page with its view window
        break;
      }
    }
    StateChanged();
  });
}

void TgameForm::spSkinPageControl1Close(TkqTabSheet* page, bool& canClose) {
  if (gtk_notebook_page_num(spSkinPageControl1, page->Page()) == 0) canClose = false;
}

TkqTabSheet* TgameForm::ActiveTab() const {
  int index = gtk_notebook_get_current_page(spSkinPageControl1);
  if (index < 0) return nullptr;
  GtkWidget* page = gtk_notebook_get_nth_page(spSkinPageControl1, index);
  for (const auto& t : tabs_)
    if (t->Page() == page) return t.get();
  return nullptr;
}

void TgameForm::SendUsageEvent(std::string_view event, std::string_view detail) {
  plumo::SendUsageEvent(event, detail, FLogTail, config_);
}

WebKitWebView* TgameForm::NewWindowTab(WebKitWebView* requester) {
  return OpenTab("", "", requester)->FView->FMIE;
}

void TgameForm::StateChanged() { TestStateChanged(); }

gboolean TgameForm::onPaneDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<TgameForm*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool cancel = false;
  bool ran;
  if (view == self->WebBrowser1)
    ran = Guarded("WebBrowser1BeforeNavigate2", [&] { self->WebBrowser1BeforeNavigate2(url, cancel); });
  else
    ran = Guarded("WebBrowser2BeforeNavigate2", [&] { self->WebBrowser2BeforeNavigate2(url, cancel); });
  // Decided here and now: a decision kept for later would stall fragment navigations. A handler
  // that failed lets the navigation go on.
  if (ran && cancel)
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

GtkWidget* TgameForm::onPaneCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<TgameForm*>(data);
  GtkWidget* created = nullptr;
  if (view == self->WebBrowser1) {
    // The list pane's new windows are not tabs: they open in a browser window of their own.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    Guarded("WebBrowser1NewWindow2", [&] { if (!url.empty()) openWithDefaultBrowser(url); });
    return nullptr;
  }
  const char* name = view == self->WebBrowser2 ? "WebBrowser2NewWindow2" : "WebBrowser3NewWindow2";
  Guarded(name, [&] { created = GTK_WIDGET(self->NewWindowTab(view)); });
  return created;
}

void TgameForm::onPaneLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<TgameForm*>(data);
  if (!g_object_get_data(G_OBJECT(view), "plumo-loaded")) {
    g_object_set_data(G_OBJECT(view), "plumo-loaded", GINT_TO_POINTER(1));
    ++self->panesLoaded_;
    self->StateChanged();
  }
}

gboolean TgameForm::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<TgameForm*>(data);
  Guarded("FormClose", [self] { self->Terminate(); });
  return TRUE;  // the window goes with the components, after the shutdown sequence
}

gboolean TgameForm::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<TgameForm*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->StateChanged();
  return FALSE;
}

gboolean TgameForm::onLinkActivate(GtkLinkButton*, gpointer data) {
  auto* self = static_cast<TgameForm*>(data);
  Guarded("spSkinLinkLabel1Click", [self] { openWithDefaultBrowser(self->config_.downloadPage); });
  return TRUE;
}

void TgameForm::onSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer data) {
  static_cast<TgameForm*>(data)->StateChanged();
}

std::string TgameForm::StateText() const {
  std::ostringstream s;
  s << "pid=" << ::getpid() << "\n";
  const char* shown = "hidden";
  if (window_ && gtk_widget_get_visible(GTK_WIDGET(window_))) shown = iconified_ ? "iconified" : "shown";
  s << "window=" << shown << "\n";
  if (spTrayIcon1) {
    s << "tray=" << spTrayIcon1->Kind() << "\n";
    GdkRectangle area;
    if (spTrayIcon1->Geometry(area))
      s << "tray.geometry=" << area.x << " " << area.y << " " << area.width << " " << area.height << "\n";
  }
  s << "menu=" << (spSkinPopupMenu1 && gtk_widget_get_mapped(spSkinPopupMenu1) ? "shown" : "hidden") << "\n";
  s << "panes.loaded=" << panesLoaded_ << "\n";
  s << "hotkey=" << (FHotKey ? 1 : 0) << "\n";
  s << "tabs=" << tabs_.size() << "\n";
  s << "active=" << (spSkinPageControl1 ? gtk_notebook_get_current_page(spSkinPageControl1) : -1) << "\n";
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    int index = gtk_notebook_page_num(spSkinPageControl1, tabs_[i]->Page());
    const TviewForm* v = tabs_[i]->FView;
    s << "tab" << index << ".caption=" << tabs_[i]->Caption() << "\n";
    s << "tab" << index << ".loaded=" << v->LoadsFinished() << "\n";
    s << "tab" << index << ".current=" << v->CurrentUrl() << "\n";
    s << "tab" << index << ".item.txt=" << v->Item().Txt << "\n";
    s << "tab" << index << ".item.url=" << v->Item().Url << "\n";
    s << "tab" << index << ".item.swf=" << v->Item().Swf << "\n";
    int x, y;
    if (screenCentre(tabs_[i]->CloseButton(), x, y)) s << "tab" << index << ".close=" << x << " " << y << "\n";
  }
  int x, y;
  if (screenCentre(spSkinLinkLabel1, x, y)) s << "link=" << x << " " << y << "\n";
  s << "left=" << (FLeftOpen ? "open" : "closed") << "\n";
  s << "left.width=" << (spSkinPanel1 && gtk_widget_get_visible(spSkinPanel1) ? gtk_widget_get_allocated_width(spSkinPanel1) : 0)
    << "\n";
  // Where a pane is on the screen: "x y width height".
  auto paneRect = [&](const char* key, WebKitWebView* pane) {
    if (!pane || !gtk_widget_get_mapped(GTK_WIDGET(pane))) return;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(pane), &a);
    if (screenCentre(GTK_WIDGET(pane), x, y))
      s << key << "=" << x - a.width / 2 << " " << y - a.height / 2 << " " << a.width << " " << a.height << "\n";
  };
  paneRect("top", WebBrowser2);
  paneRect("list", WebBrowser1);
  s << "message=" << LastMessageBoxText() << "\n";
  s << "message.open=" << (MessageBoxOpen() ? 1 : 0) << "\n";
  return s.str();
}

}  // namespace plumo
