// MainWindow, the main window of the game box: three web panes (top bar, game list, login),
// the game tabs, the status bar, the notification-area icon with its menu and the Ctrl+B boss
// key; its start-up and shutdown sequences.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gamebox/core/box_config.h"
#include "gamebox/tray_icon.h"
#include "gamebox/game_tab.h"

namespace plumo {

class MainWindow {
 public:
  // Builds the window and its components from the compiled layout. TERMINATE ends the message
  // loop (the application's quit).
  MainWindow(GtkApplication* app);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* Window() const { return window_; }

  void Start();   // start-up sequence; the window is shown afterwards
  void Shutdown();  // shutdown sequence, then the components go; runs once

  // Ends the program like "关闭": the message loop stops, then Shutdown runs. Any number of
  // calls from any path (window close, menu, signals, session end) end it once.
  void Terminate();

  void ShowMainWindow();
  void HideMainWindow();

  // RELATED: the view whose new-window request the tab answers (its page opens there and
  // shares that view's web process); null for a tab of its own.
  TkqTabSheet* OpenTab(const std::string& url, const std::string& caption, WebKitWebView* related = nullptr);
  void QueryTabClose(TkqTabSheet* page, bool& canClose);
  // A tab's close button was clicked: asks QueryTabClose, then destroys the tab.
  void TabCloseClicked(TkqTabSheet* page);
  TkqTabSheet* ActiveTab() const;

  // Usage records of this run (both log servers).
  void SendUsageEvent(std::string_view event, std::string_view detail);

  // A view asks for a new window: a new active tab whose view is related to REQUESTER.
  WebKitWebView* NewWindowTab(WebKitWebView* requester);

  // Pane navigations, before they happen; set CANCEL to stop one (boxCommands.cpp).
  void onListPaneNavigation(const std::string& url, bool& cancel);
  void onTopBarNavigation(const std::string& url, bool& cancel);

  // The left bar: folded to nothing when open, back to listWidth_ when folded.
  void ToggleLeftBar();

  const std::string& Dir() const { return programFolder_; }
  const BoxConfig& Config() const { return config_; }
  void StateChanged();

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
  // Top bar commands, run once the navigation that carried them has been decided.
  void CollectActiveGame();
  void DownloadActiveGame();
  void RegisterHotKey();
  void UnregisterHotKey();
  std::string StateText() const;

  GtkApplication* app_;
  BoxConfig config_;
  GtkBuilder* builder_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* leftColumn_ = nullptr;
  GtkWidget* topRow_ = nullptr;
  GtkNotebook* tabs_ = nullptr;
  GtkLabel* versionLabel_ = nullptr;
  GtkWidget* checkVersionLink_ = nullptr;
  GtkWidget* trayMenu_ = nullptr;  // owned by trayIcon_
  WebKitWebView* listPane_ = nullptr;
  WebKitWebView* topBar_ = nullptr;
  WebKitWebView* loginPane_ = nullptr;
  std::unique_ptr<TrayIcon> trayIcon_;
  std::vector<std::unique_ptr<TkqTabSheet>> gameTabs_;
  int panesLoaded_ = 0;
  bool destroyed_ = false;
  bool terminating_ = false;
  bool iconified_ = false;

  std::string programFolder_;
  std::string listPageText_;
  int listWidth_ = 0;
  bool listOpen_ = false;
  bool hotKeyRegistered_ = false;
  std::string version_;
  std::string FRegId, FRegVer, FRegTimes;
  std::string logTail_;
  int32_t adHandle_ = 0;
};

// The program-wide reference to the main form (the view windows reach it through this).
extern MainWindow* gameForm;

}  // namespace plumo
