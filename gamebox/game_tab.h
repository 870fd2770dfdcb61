// Game tabs: each tab of tabs_ is a TkqTabSheet owning one TviewForm, a borderless
// form whose only content is the web view FMIE. The view window names its tab after the page's
// title, reads what the page declares about its game, reports page views, and sends its page's
// new-window requests into further tabs.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace plumo {

class MainWindow;
class TviewForm;

// What a tab's page declared about its game (empty until its first page has loaded).
struct TkqWebitem {
  TviewForm* Form = nullptr;  // the view window that filled the record (not owned)
  std::string Txt;            // page variable n: the game's name
  std::string Url;            // the completed top-level document
  std::string Swf;            // page variable f: the game's Flash file in the portal's Flash folder
};

class TviewForm {
 public:
  // FMIE is made related to RELATED (shares its web process; required for new windows).
  TviewForm(MainWindow& owner, WebKitWebView* related);
  ~TviewForm();  // sends "show_end" for the last http address of the tab
  TviewForm(const TviewForm&) = delete;
  TviewForm& operator=(const TviewForm&) = delete;

  GtkWidget* Widget() const { return form_; }
  WebKitWebView* FMIE = nullptr;

  // Remembers URL and navigates to it from a posted call (the navigation starts after the
  // caller has returned; it goes to FCurrentUrl as it is then).
  void OpenUrl(const std::string& url);
  // Reloads the page; "页面调整异常！" when there is no page to reload.
  void Reload();

  const TkqWebitem& Item() const { return FItem; }
  const std::string& CurrentUrl() const { return FCurrentUrl; }
  int LoadsFinished() const { return loadsFinished_; }

  // Called with the new caption when a completed page has a title.
  std::function<void(const std::string&)> onTitle;

 private:
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static void onLoadChanged(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void onTitleChanged(GObject*, GParamSpec*, gpointer);
  static gboolean onPostedNavigate(gpointer);

  void OnBeforeNavigate2(const std::string& url);
  void OnDocumentComplete(const std::string& url);
  void applyTitle();

  MainWindow& owner_;
  GtkWidget* form_ = nullptr;
  GCancellable* cancel_ = nullptr;
  guint posted_ = 0;
  bool titlePending_ = false;
  int loadsFinished_ = 0;
  std::string FCurrentUrl;
  TkqWebitem FItem;
};

class TkqTabSheet {
 public:
  TkqTabSheet(MainWindow& owner, GtkNotebook* pageControl, WebKitWebView* related);
  ~TkqTabSheet();  // destroys the view window first, then the page
  TkqTabSheet(const TkqTabSheet&) = delete;
  TkqTabSheet& operator=(const TkqTabSheet&) = delete;

  TviewForm* FView = nullptr;
  GtkWidget* Page() const { return page_; }
  GtkWidget* CloseButton() const { return close_; }
  void SetCaption(const std::string& caption);
  std::string Caption() const;

 private:
  GtkNotebook* pageControl_;
  GtkWidget* page_ = nullptr;
  GtkWidget* label_ = nullptr;
  GtkWidget* close_ = nullptr;
};

}  // namespace plumo
