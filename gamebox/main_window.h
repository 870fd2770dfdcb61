// MainWindow, the main window of the game box: three web panes (top bar, game list, login),
// the game tabs, the status bar, the notification-area icon with its menu and the Ctrl+B boss
// key; its start-up and shutdown sequences.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gamebox/core/box_config.h"
#include "gamebox/core/box_folders.h"
#include "gamebox/game_tab.h"
#include "gamebox/tray_icon.h"

namespace plumo {

class MainWindow;

// Told when something a watcher of the window can see may have changed: the window, a pane,
// a tab, the tray icon or its menu, a message box. Calls come from the GUI thread.
class MainWindowObserver {
 public:
  virtual ~MainWindowObserver() = default;
  virtual void StateChanged(const MainWindow& window) = 0;
  // The window's components are about to go: WINDOW must not be read from now on.
  virtual void WindowClosing(const MainWindow& window) = 0;
};

class MainWindow {
 public:
  // Builds the window and its components from the compiled layout. Terminate ends the message
  // loop (the application's quit).
  MainWindow(GtkApplication* app);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* Window() const { return window_; }

  // At most one observer (null: none); it is told at once and then after every change.
  void SetObserver(MainWindowObserver* observer);

  void Start();     // start-up sequence; the window is shown afterwards
  void Shutdown();  // shutdown sequence, then the components go; runs once

  // Ends the program like "关闭": open message boxes close, the message loop stops, then Shutdown
  // runs. Any number of calls from any path (window close, menu, signals, session end) end it once.
  void Terminate();

  void ShowMainWindow();
  void HideMainWindow();

  // RELATED: the view whose new-window request the tab answers (its page opens there and
  // shares that view's web process); null for a tab of its own.
  GameTab* OpenTab(const std::string& url, const std::string& caption, WebKitWebView* related = nullptr);
  // Whether TAB may be closed: the first tab (the portal's home page) never is.
  void QueryTabClose(GameTab* tab, bool& canClose);
  // A tab's close button was clicked: asks QueryTabClose, then destroys the tab.
  void TabCloseClicked(GameTab* tab);
  GameTab* ActiveTab() const;

  // Usage records of this run (both log servers).
  void SendUsageEvent(std::string_view event, std::string_view detail);

  // A view asks for a new window: a new active tab whose view is related to REQUESTER.
  WebKitWebView* NewWindowTab(WebKitWebView* requester);

  // Pane navigations, before they happen; set CANCEL to stop one (page_commands.cpp).
  void onListPaneNavigation(const std::string& url, bool& cancel);
  void onTopBarNavigation(const std::string& url, bool& cancel);

  // The left bar: folded to nothing when open, back to listWidth_ when folded.
  void ToggleLeftBar();

  // A modal message box over the window; the observer sees it open and close. Returns at once.
  void ShowMessage(const std::string& text, const std::string& caption = {});

  const BoxConfig& Config() const { return config_; }
  // Tells the observer, if any.
  void StateChanged();

  // What a watcher reads (test_state.cpp).
  bool Iconified() const { return iconified_; }
  const TrayIcon* Tray() const { return trayIcon_.get(); }
  GtkWidget* TrayMenu() const { return trayMenu_; }
  int PanesLoaded() const { return panesLoaded_; }
  bool HotKeyRegistered() const { return hotKeyRegistered_; }
  GtkNotebook* Tabs() const { return tabs_; }
  const std::vector<std::unique_ptr<GameTab>>& GameTabs() const { return gameTabs_; }
  GtkWidget* CheckVersionLink() const { return checkVersionLink_; }
  bool ListOpen() const { return listOpen_; }
  GtkWidget* LeftColumn() const { return leftColumn_; }
  WebKitWebView* TopBar() const { return topBar_; }
  WebKitWebView* ListPane() const { return listPane_; }
  // The status bar's text ("Ver: " and the version).
  std::string StatusText() const;

 private:
  static gboolean onPaneDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onPaneCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onPaneLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState*, gpointer);
  static gboolean onLinkActivate(GtkLinkButton*, gpointer);
  static void onHotKey(const char* keystring, void* data);
  static void onSwitchPage(GtkNotebook*, GtkWidget*, guint, gpointer);

  void CreateComponents();
  // Runs RUN from the main loop once the current navigation has been decided, unless the
  // window is gone by then (page_commands.cpp).
  void AfterDecision(std::function<void()> run);
  // Top bar commands, run once the navigation that carried them has been decided.
  void CollectActiveGame();
  void DownloadActiveGame();
  void RegisterHotKey();
  void UnregisterHotKey();

  GtkApplication* app_;
  BoxConfig config_;
  MainWindowObserver* observer_ = nullptr;
  // Expires with the window: calls posted for later run only while it lives.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
  GtkBuilder* builder_ = nullptr;
  GtkWindow* window_ = nullptr;
  // The window and its message boxes: a box's modality stops at the group, so the tray icon and
  // its menu still answer while one is open.
  GtkWindowGroup* windowGroup_ = nullptr;
  GtkWidget* leftColumn_ = nullptr;  // the list pane above the login pane
  GtkWidget* topRow_ = nullptr;      // holds the top bar
  GtkNotebook* tabs_ = nullptr;
  GtkLabel* versionLabel_ = nullptr;
  GtkWidget* checkVersionLink_ = nullptr;
  GtkWidget* trayMenu_ = nullptr;  // owned by trayIcon_
  GtkWidget* showItem_ = nullptr;
  GtkWidget* closeItem_ = nullptr;
  WebKitWebView* listPane_ = nullptr;
  WebKitWebView* topBar_ = nullptr;
  WebKitWebView* loginPane_ = nullptr;
  std::unique_ptr<TrayIcon> trayIcon_;
  std::vector<std::unique_ptr<GameTab>> gameTabs_;
  int panesLoaded_ = 0;
  bool destroyed_ = false;
  bool startSent_ = false;  // "stop" only follows a "start"
  bool terminating_ = false;
  bool iconified_ = false;

  BoxFolders folders_;  // program folder, pages and lists, downloads
  std::string listPageText_;  // the list page's own source, for the addresses written in it
  int listWidth_ = 0;
  bool listOpen_ = false;
  bool hotKeyRegistered_ = false;
  std::string version_;
  std::string logTail_;
  int32_t adHandle_ = 0;
};

}  // namespace plumo
