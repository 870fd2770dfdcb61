// TgameForm, the main window of the game box: three web panes (top bar, game list, login),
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

class TgameForm {
 public:
  // Builds the window and its components from the compiled layout. TERMINATE ends the message
  // loop (the application's quit).
  TgameForm(GtkApplication* app);
  ~TgameForm();
  TgameForm(const TgameForm&) = delete;
  TgameForm& operator=(const TgameForm&) = delete;

  GtkWindow* Window() const { return window_; }

  void FormCreate();   // start-up sequence; the window is shown afterwards
  void FormDestroy();  // shutdown sequence, then the components go; runs once

  // Ends the program like "关闭": the message loop stops, then FormDestroy runs. Any number of
  // calls from any path (window close, menu, signals, session end) end it once.
  void Terminate();

  void ShowMainWindow();
  void HideMainWindow();

  // RELATED: the view whose new-window request the tab answers (its page opens there and
  // shares that view's web process); null for a tab of its own.
  TkqTabSheet* OpenTab(const std::string& url, const std::string& caption, WebKitWebView* related = nullptr);
  void spSkinPageControl1Close(TkqTabSheet* page, bool& canClose);
  // A tab's close button was clicked: asks spSkinPageControl1Close, then destroys the tab.
  void TabCloseClicked(TkqTabSheet* page);
  TkqTabSheet* ActiveTab() const;

  // Usage records of this run (both log servers).
  void SendUsageEvent(std::string_view event, std::string_view detail);

  // A view asks for a new window: a new active tab whose view is related to REQUESTER.
  WebKitWebView* NewWindowTab(WebKitWebView* requester);

  // Pane navigations, before they happen; set CANCEL to stop one (boxCommands.cpp).
  void WebBrowser1BeforeNavigate2(const std::string& url, bool& cancel);
  void WebBrowser2BeforeNavigate2(const std::string& url, bool& cancel);

  // The left bar: folded to nothing when open, back to FLeftWidth when folded.
  void ToggleLeftBar();

  const std::string& Dir() const { return FDir; }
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
  GtkWidget* spSkinPanel1 = nullptr;
  GtkWidget* spSkinPanel3 = nullptr;
  GtkNotebook* spSkinPageControl1 = nullptr;
  GtkLabel* spSkinStatusPanel1 = nullptr;
  GtkWidget* spSkinLinkLabel1 = nullptr;
  GtkWidget* spSkinPopupMenu1 = nullptr;  // owned by spTrayIcon1
  WebKitWebView* WebBrowser1 = nullptr;
  WebKitWebView* WebBrowser2 = nullptr;
  WebKitWebView* WebBrowser3 = nullptr;
  std::unique_ptr<TrayIcon> spTrayIcon1;
  std::vector<std::unique_ptr<TkqTabSheet>> tabs_;
  int panesLoaded_ = 0;
  bool destroyed_ = false;
  bool terminating_ = false;
  bool iconified_ = false;

  std::string FDir;
  std::string FLeftPage;
  int FLeftWidth = 0;
  bool FLeftOpen = false;
  bool FHotKey = false;
  std::string FVersion;
  std::string FRegId, FRegVer, FRegTimes;
  std::string FLogTail;
  int32_t FAdHandle = 0;
};

// The program-wide reference to the main form (the view windows reach it through this).
extern TgameForm* gameForm;

}  // namespace plumo
