/*
 * Builds the main window from the layout resource and ties its GTK and WebKit signals to static
 * callbacks, which cast the user data back to this MainWindow and mostly run their work through
 * Guarded under a name. Start loads the panes and the first tab and registers the hot key and the
 * usage log; Shutdown undoes this and then frees the components. Terminate only asks the
 * application to quit and leaves Shutdown to its caller. Shutdown is guarded by destroyed_, so the
 * destructor's later call does nothing. Every change a watcher could see ends in StateChanged,
 * which forwards to the observer.
 */
#include "gamebox/main_window.h"

#include <keybinder.h>

#include "gamebox/core/ad_engine.h"
#include "gamebox/core/reg_info.h"
#include "gamebox/core/usage_log.h"
#include "gamebox/crash_guard.h"
#include "gamebox/message_box.h"
#include "gamebox/web_panes.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/file_kind.h"
#include "platform/process/module_path.h"
#include "platform/process/spawn.h"
#include "platform/version/version.h"

namespace plumo {

namespace {

constexpr const char* kHotKey = "<Ctrl>B";

// The whole file, or "" when it cannot be read.
std::string readWholeFile(const std::string& path) {
  std::string bytes;
  // Any result but Ok discards what may have been read. An unreadable list page therefore leaves
  // listPageText_ empty, and the list pane's check for addresses written literally in it is
  // skipped.
  if (platform::fs::readFileContents(path, bytes) != platform::fs::FileRead::Ok) bytes.clear();
  return bytes;
}

// Handed to StopAdEngine in Shutdown. Each call serves every pending event of the default context
// without blocking; when there was none, it sleeps 2000 µs (2 ms).
void pumpPendingEvents() {
  bool any = false;
  while (g_main_context_pending(nullptr)) {
    g_main_context_iteration(nullptr, FALSE);
    any = true;
  }
  // Nothing to serve: do not spin at full speed while the engine winds down.
  if (!any) g_usleep(2000);
}

// An http or https address (the scheme compared without regard to case).
bool isWebAddress(const std::string& url) {
  // A string without a valid scheme, such as a bare "leftbak.html", yields null, so web is false.
  // g_free accepts null, so the result is freed either way.
  char* scheme = g_uri_parse_scheme(url.c_str());
  bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return web;
}

void openWithDefaultBrowser(const std::string& url) {
  GError* error = nullptr;
  // The error is set only when the launch fails; it is freed and nothing is shown to the user.
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) g_error_free(error);
}

}  // namespace

// Only builds the components; nothing is loaded until Start.
MainWindow::MainWindow(GtkApplication* app) : app_(app) { CreateComponents(); }

// After an explicit Shutdown, destroyed_ makes this call return at once.
MainWindow::~MainWindow() { Shutdown(); }

void MainWindow::SetObserver(MainWindowObserver* observer) {
  observer_ = observer;
  // Tells the new observer the current state at once; with a null observer, StateChanged does
  // nothing.
  StateChanged();
}

void MainWindow::CreateComponents() {
  GtkCssProvider* skin = gtk_css_provider_new();
  gtk_css_provider_load_from_resource(skin, "/plumo/skin.css");
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(skin),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so the local one can go.
  g_object_unref(skin);

  builder_ = gtk_builder_new_from_resource("/plumo/main_window.ui");
  window_ = GTK_WINDOW(gtk_builder_get_object(builder_, "TgameForm"));
  // A group of its own, which ShowMessageBox joins its boxes to, so their modality stops at this
  // window.
  windowGroup_ = gtk_window_group_new();
  gtk_window_group_add_window(windowGroup_, window_);
  leftColumn_ = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinPanel1"));
  topRow_ = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinPanel3"));
  tabs_ = GTK_NOTEBOOK(gtk_builder_get_object(builder_, "spSkinPageControl1"));
  versionLabel_ = GTK_LABEL(gtk_builder_get_object(builder_, "spSkinStatusPanel1"));
  checkVersionLink_ = GTK_WIDGET(gtk_builder_get_object(builder_, "spSkinLinkLabel1"));

  // May be null if the resource fails; the window then keeps no icon, and the tray icon is given
  // null.
  GdkPixbuf* icon = gdk_pixbuf_new_from_resource_at_scale("/plumo/plumo.svg", 64, 64, TRUE, nullptr);
  if (icon) gtk_window_set_icon(window_, icon);
  gtk_application_add_window(app_, window_);

  // Each pane has a web process of its own (see NewWebView). Only the two that show the
  // program's own pages may read the files beside them.
  listPane_ = NewWebView(nullptr, LocalAccess::ProgramPages);
  topBar_ = NewWebView(nullptr, LocalAccess::ProgramPages);
  // Default local access and no decide-policy handler, so its navigations are not inspected; only
  // its new-window requests reach onPaneCreate.
  loginPane_ = NewWebView(nullptr);
  gtk_widget_set_size_request(GTK_WIDGET(topBar_), -1, 40);
  gtk_widget_set_hexpand(GTK_WIDGET(topBar_), TRUE);
  gtk_widget_set_vexpand(GTK_WIDGET(listPane_), TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(loginPane_), -1, 110);
  gtk_box_pack_start(GTK_BOX(topRow_), GTK_WIDGET(topBar_), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(leftColumn_), GTK_WIDGET(listPane_), TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(leftColumn_), GTK_WIDGET(loginPane_), FALSE, FALSE, 0);
  // All three panes count their first finished load and answer new-window requests.
  for (WebKitWebView* pane : {listPane_, topBar_, loginPane_}) {
    gtk_widget_show(GTK_WIDGET(pane));
    g_signal_connect(pane, "load-changed", G_CALLBACK(&MainWindow::onPaneLoadChanged), this);
    g_signal_connect(pane, "create", G_CALLBACK(&MainWindow::onPaneCreate), this);
  }
  // Only these two panes have their navigations decided by the program.
  g_signal_connect(listPane_, "decide-policy", G_CALLBACK(&MainWindow::onPaneDecidePolicy), this);
  g_signal_connect(topBar_, "decide-policy", G_CALLBACK(&MainWindow::onPaneDecidePolicy), this);

  // Closing the window ends the program through Terminate rather than letting GTK destroy it.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::onDeleteEvent), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::onWindowState), this);
  if (GtkWidget* text = gtk_bin_get_child(GTK_BIN(checkVersionLink_)); GTK_IS_LABEL(text))
    gtk_label_set_markup(GTK_LABEL(text), "<u>检查新版本</u>");
  g_signal_connect(checkVersionLink_, "activate-link", G_CALLBACK(&MainWindow::onLinkActivate), this);
  g_signal_connect(tabs_, "switch-page", G_CALLBACK(&MainWindow::onSwitchPage), this);
  // Each layout pass notifies the observer. The unary plus turns the captureless lambda into a
  // plain function pointer for G_CALLBACK.
  g_signal_connect_swapped(window_, "size-allocate", G_CALLBACK(+[](MainWindow* self) { self->StateChanged(); }), this);

  GtkMenu* menu = GTK_MENU(gtk_builder_get_object(builder_, "spSkinPopupMenu1"));
  trayMenu_ = GTK_WIDGET(menu);
  showItem_ = GTK_WIDGET(gtk_builder_get_object(builder_, "N1"));
  closeItem_ = GTK_WIDGET(gtk_builder_get_object(builder_, "N2"));
  // The menu's map and unmap tell the observer when it opens and closes.
  for (const char* change : {"map", "unmap"})
    g_signal_connect_swapped(menu, change, G_CALLBACK(+[](MainWindow* self) { self->StateChanged(); }), this);
  g_signal_connect_swapped(showItem_, "activate",
                           G_CALLBACK(+[](MainWindow* self) { Guarded("N1Click", [self] { self->ShowMainWindow(); }); }),
                           this);
  g_signal_connect_swapped(closeItem_, "activate",
                           G_CALLBACK(+[](MainWindow* self) { Guarded("N2Click", [self] { self->Terminate(); }); }),
                           this);
  TrayIcon::Handlers tray;
  tray.doubleClick = [this] { ShowMainWindow(); };
  tray.changed = [this] { StateChanged(); };
  trayIcon_ = std::make_unique<TrayIcon>(icon, menu, std::move(tray));
  // The local reference is released last, after the window and the tray icon have been handed the
  // pixbuf.
  if (icon) g_object_unref(icon);
}

void MainWindow::Start() {
  folders_ = LocateBoxFolders(CurrentBoxEnvironment());
  // These run first because the config path, the page URLs below and the crash-report target are
  // all built from folders_.
  folders_ = UsableFolders(folders_, PrepareUserPages(folders_));
  config_ = ReadBoxConfig(folders_.program + kBoxConfigFileName);
  // Kept so onListPaneNavigation can leave addresses written literally in the list page in the
  // pane.
  listPageText_ = readWholeFile(folders_.pages + "leftbak.html");

  webkit_web_view_load_uri(listPane_, FileUrl(folders_.pages + "leftbak.html").c_str());
  webkit_web_view_load_uri(topBar_, FileUrl(folders_.pages + "top.html").c_str());
  // The login page comes straight from the config, not as a file URL.
  webkit_web_view_load_uri(loginPane_, config_.loginPage.c_str());

  // This becomes page 0, which QueryTabClose always refuses to close.
  OpenTab(config_.homePage, "盒子首页");

  // The width the layout asks for before any fold; ToggleLeftBar restores it when unfolding.
  // listOpen_ matches the column being shown.
  gtk_widget_get_size_request(leftColumn_, &listWidth_, nullptr);
  listOpen_ = true;

  RegisterHotKey();

  version_ = platform::FileVersionString(platform::executablePath());
  gtk_label_set_text(versionLabel_, ("Ver: " + version_).c_str());
  SetCrashReportTarget(folders_.crashReports, version_);

  RegInfo reg = ReadRegInfo(folders_.program + "PlumoReg.ini");
  // Must be set before the first SendUsageEvent, since every record carries it.
  logTail_ = MakeLogTail(reg.ver, version_, reg.id, reg.times);

  SendUsageEvent("start", "");
  // If Start never got this far, Shutdown sends no "stop".
  startSent_ = true;

  // adHandle_ stays 0 when the library does not load; Shutdown passes it to StopAdEngine either
  // way.
  if (LoadAdEngine(folders_.program)) adHandle_ = InitAdEngine(config_);

  std::string upgrader = folders_.program + "IbxUpgrade.exe";
  if (platform::fs::isRegularFile(upgrader)) {
    // Started directly, without a shell and in our working folder, as the command line
    // "<program folder>IbxUpgrade.exe -i tovix" would start it; not waited for.
    platform::process::spawnProcess({upgrader, "-i", "tovix"});
    // Every 5 s it reaps exited children. The timer stays while reapExitedChildren returns true
    // and is removed the first time it returns false.
    g_timeout_add_seconds(5, +[](gpointer) -> gboolean {
      return platform::process::reapExitedChildren() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
    }, nullptr);
  }
  StateChanged();
}

void MainWindow::Shutdown() {
  if (destroyed_) return;
  // Set before any step, so a second call, including the destructor's, returns at once.
  destroyed_ = true;
  // Boxes closed here still reach the observer through their change callback, which is cleared
  // only below.
  CloseMessageBoxes();
  if (startSent_) SendUsageEvent("stop", "");
  UnregisterHotKey();
  // Events dispatched while the engine winds down may still reach this object's callbacks, with
  // its widgets still in place.
  StopAdEngine(adHandle_, pumpPendingEvents);

  // The components go only now; each tab reports "show_end" as it goes.
  if (observer_) observer_->WindowClosing(*this);
  // Cleared so the StateChanged calls made while tabs and widgets are destroyed reach nobody.
  observer_ = nullptr;
  // The menu belongs to the tray icon, so the raw menu pointers are cleared with it.
  trayIcon_.reset();
  trayMenu_ = showItem_ = closeItem_ = nullptr;
  while (!gameTabs_.empty()) gameTabs_.pop_back();
  // Destroyed only after every tab is gone, since the tab pages live in tabs_ inside this window.
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
  if (builder_) g_object_unref(builder_);
  builder_ = nullptr;
  if (windowGroup_) g_object_unref(windowGroup_);
  windowGroup_ = nullptr;
}

void MainWindow::Terminate() {
  // Repeated requests (window close, menu, hot paths from signals) quit once.
  if (terminating_) return;
  terminating_ = true;
  CloseMessageBoxes();
  // This only makes the application's run return; Shutdown is left to the caller.
  g_application_quit(G_APPLICATION(app_));
}

void MainWindow::ShowMainWindow() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
  // Set directly because the window-state event may arrive later.
  iconified_ = false;
  StateChanged();
}

void MainWindow::HideMainWindow() {
  if (!window_) return;
  // Hidden only when the tray icon sits in a notification area it can be brought back from.
  if (trayIcon_ && trayIcon_->InNotificationArea()) {
    gtk_widget_hide(GTK_WIDGET(window_));
  } else {
    // No notification area to come back from: the taskbar has to stay the way back.
    gtk_window_iconify(window_);
    iconified_ = true;
  }
  StateChanged();
}

void MainWindow::RegisterHotKey() {
  keybinder_init();
  // Registered for exactly Ctrl+B; a failure (the key is taken, no X11) is silent.
  hotKeyRegistered_ = keybinder_bind(kHotKey, &MainWindow::onHotKey, this);
}

void MainWindow::UnregisterHotKey() {
  if (!hotKeyRegistered_) return;
  keybinder_unbind(kHotKey, &MainWindow::onHotKey);
  hotKeyRegistered_ = false;
}

void MainWindow::onHotKey(const char*, void* data) {
  auto* self = static_cast<MainWindow*>(data);
  // The key only hides the window; it is brought back through the tray icon.
  Guarded("WM_HOTKEY", [self] { self->HideMainWindow(); });
}

GameTab* MainWindow::OpenTab(const std::string& url, const std::string& caption, WebKitWebView* related) {
  auto owned = std::make_unique<GameTab>(*this, tabs_, related);
  GameTab* tab = owned.get();
  gameTabs_.push_back(std::move(owned));
  // A placeholder numbered by the notebook's page count at this point, kept when CAPTION is empty.
  tab->SetCaption("加载中 " + std::to_string(gtk_notebook_get_n_pages(tabs_)));
  // New-window tabs pass an empty url; WebKit loads the requested page into the returned view.
  if (!url.empty()) tab->OpenUrl(url);
  gtk_widget_show_all(tab->Page());
  if (!caption.empty()) tab->SetCaption(caption);
  // Making the tab current also fires switch-page, which notifies the observer.
  gtk_notebook_set_current_page(tabs_, gtk_notebook_page_num(tabs_, tab->Page()));
  StateChanged();
  return tab;
}

void MainWindow::TabCloseClicked(GameTab* tab) {
  Guarded("spSkinPageControl1Close", [&] {
    bool canClose = true;
    QueryTabClose(tab, canClose);
    if (!canClose) return;
    for (auto it = gameTabs_.begin(); it != gameTabs_.end(); ++it) {
      if (it->get() == tab) {
        // Moved out of the vector before erasing, so the tab is already gone from gameTabs_ when
        // its destructor runs.
        std::unique_ptr<GameTab> closing = std::move(*it);
        gameTabs_.erase(it);
        closing.reset();  // hides the tab and destroys its page with the view
        break;
      }
    }
    // Called even when TAB was not found.
    StateChanged();
  });
}

void MainWindow::QueryTabClose(GameTab* tab, bool& canClose) {
  // Only ever lowers canClose; any other page keeps the caller's default.
  if (gtk_notebook_page_num(tabs_, tab->Page()) == 0) canClose = false;
}

GameTab* MainWindow::ActiveTab() const {
  int index = gtk_notebook_get_current_page(tabs_);
  // -1 means the notebook has no pages; a page that is not one of gameTabs_ also yields null.
  if (index < 0) return nullptr;
  GtkWidget* page = gtk_notebook_get_nth_page(tabs_, index);
  for (const auto& t : gameTabs_)
    if (t->Page() == page) return t.get();
  return nullptr;
}

void MainWindow::SendUsageEvent(std::string_view event, std::string_view detail) {
  plumo::SendUsageEvent(event, detail, logTail_, config_);
}

WebKitWebView* MainWindow::NewWindowTab(WebKitWebView* requester) {
  return OpenTab("", "", requester)->View();
}

void MainWindow::ShowMessage(const std::string& text, const std::string& caption) {
  if (terminating_ || destroyed_) return;  // the program is ending: nobody would read it
  // Returns as soon as the box is shown; the callback reports its opening and closing to the
  // observer.
  ShowMessageBox(window_, text, caption, [this] { StateChanged(); });
}

std::string MainWindow::StatusText() const {
  // An absent label, or a label without text, gives "".
  const char* text = versionLabel_ ? gtk_label_get_text(versionLabel_) : nullptr;
  return text ? text : "";
}

void MainWindow::StateChanged() {
  if (observer_) observer_->StateChanged(*this);
}

gboolean MainWindow::onPaneDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  // Other decision types return FALSE and get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  auto* self = static_cast<MainWindow*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string url = uri ? uri : "";
  bool cancel = false;
  bool ran;
  // Only the list pane and the top bar connect this handler, so any other view here is the top
  // bar.
  if (view == self->listPane_)
    ran = Guarded("WebBrowser1BeforeNavigate2", [&] { self->onListPaneNavigation(url, cancel); });
  else
    ran = Guarded("WebBrowser2BeforeNavigate2", [&] { self->onTopBarNavigation(url, cancel); });
  // Decided here and now: a decision kept for later would stall fragment navigations. A handler
  // that failed lets the navigation go on.
  if (ran && cancel)
    webkit_policy_decision_ignore(decision);
  else
    webkit_policy_decision_use(decision);
  return TRUE;
}

GtkWidget* MainWindow::onPaneCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  GtkWidget* created = nullptr;
  if (view == self->listPane_) {
    // The list pane's new windows are not tabs: they open in the desktop's browser, and only web
    // addresses do. Anything else (file:, smb:, a custom scheme) would hand a page-chosen target
    // to whatever program the desktop keeps for it.
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string url = uri ? uri : "";
    Guarded("WebBrowser1NewWindow2", [&] {
      if (url.empty()) return;
      if (isWebAddress(url))
        openWithDefaultBrowser(url);
      else
        g_printerr("plumo: new window of the list pane dropped: %s\n", url.c_str());
    });
    // Null tells WebKit that no view was created, so the page gets no window.
    return nullptr;
  }
  // The login pane also arrives here, since "create" is connected for all three panes.
  const char* name = view == self->topBar_ ? "WebBrowser2NewWindow2" : "WebBrowser3NewWindow2";
  Guarded(name, [&] { created = GTK_WIDGET(self->NewWindowTab(view)); });
  // Stays null if the guarded call failed, so no window opens.
  return created;
}

void MainWindow::onPaneLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* self = static_cast<MainWindow*>(data);
  // A flag stored on the view makes only the first finished load count; reloads do not, so the
  // three panes add at most 3.
  if (!g_object_get_data(G_OBJECT(view), "plumo-loaded")) {
    g_object_set_data(G_OBJECT(view), "plumo-loaded", GINT_TO_POINTER(1));
    ++self->panesLoaded_;
    self->StateChanged();
  }
}

gboolean MainWindow::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  Guarded("FormClose", [self] { self->Terminate(); });
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;  // the window goes with the components, after the shutdown sequence
}

gboolean MainWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // iconified_ changes only when the iconified bit itself changed; any other state change just
  // notifies the observer.
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  self->StateChanged();
  // FALSE lets other handlers see the event.
  return FALSE;
}

gboolean MainWindow::onLinkActivate(GtkLinkButton*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  Guarded("spSkinLinkLabel1Click", [self] { openWithDefaultBrowser(self->config_.downloadPage); });
  // TRUE stops the link button's own URI handling; the config's download page opens instead.
  return TRUE;
}

void MainWindow::onSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer data) {
  static_cast<MainWindow*>(data)->StateChanged();
}

}  // namespace plumo
