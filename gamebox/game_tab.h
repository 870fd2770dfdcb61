// Game tabs: each tab of the main window's tab book is a GameTab, a page whose only content is
// the web view of the tab. The tab names itself after the page's title, reads what the page
// declares about its game, reports page views, and sends its page's new-window requests into
// further tabs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace plumo {

class MainWindow;

// What a tab's page declared about its game (empty until its first page has loaded).
struct GameRecord {
  std::string name;       // page variable n: the game's name
  std::string url;        // the completed top-level document
  std::string flashFile;  // page variable f: the game's Flash file in the portal's Flash folder
};

class GameTab {
 public:
  // Appends the tab to TABS. Its view is made related to RELATED (shares its web process;
  // required for new windows).
  GameTab(MainWindow& owner, GtkNotebook* tabs, WebKitWebView* related);
  // Sends "show_end" for the last http address of the tab, destroys the view, then the page.
  ~GameTab();
  GameTab(const GameTab&) = delete;
  GameTab& operator=(const GameTab&) = delete;

  WebKitWebView* View() const { return view_; }
  GtkWidget* Page() const { return page_; }
  GtkWidget* CloseButton() const { return close_; }

  // Remembers URL and navigates to it from a posted call (the navigation starts after the
  // caller has returned; it goes to currentUrl_ as it is then).
  void OpenUrl(const std::string& url);
  // Reloads the page; "页面调整异常！" when there is no page to reload (none loaded, or only the
  // empty page of a new window without an address).
  void Reload();

  void SetCaption(const std::string& caption);
  std::string Caption() const;

  const GameRecord& Record() const { return record_; }
  const std::string& CurrentUrl() const { return currentUrl_; }
  int LoadsFinished() const { return loadsFinished_; }

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void onTitleChanged(GObject*, GParamSpec*, gpointer);
  static gboolean onPostedNavigate(gpointer);

  void BeforeNavigation(const std::string& url);
  void DocumentComplete();
  // Drops the record reading under way, if any, and makes recordRead_ new for the next one.
  void restartRecordRead();
  void applyTitle();

  MainWindow& owner_;
  GtkNotebook* tabs_;
  GtkWidget* page_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* close_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GCancellable* recordRead_ = nullptr;  // the reading of the current page's record
  guint posted_ = 0;
  bool titlePending_ = false;
  int loadsFinished_ = 0;
  std::string currentUrl_;
  GameRecord record_;
};

}  // namespace plumo
