// The web browser panes of the game box. Pages may open windows (they become tabs), and timers
// keep running in hidden views and background tabs so games do not stall. Only the panes that
// show the program's own leftview pages (the list pane and the top bar) may read local files
// from their file: pages; every other view - the login pane, a game tab, a page opened from a
// link, a local game - has a browser's defaults, so a file: page there reads no file beside it.
//
// Each pane and each tab opened by the program gets a web process of its own; only the view
// that answers a page's new-window request shares the process of the page that asked. Views
// related to one another that all start loading while their shared process is launched or
// swapped for another site can stall for good in WebKitGTK 2.50 (seen when the GUI thread is
// busy for a moment during start-up), and a game that brings its process down then takes only
// its own tab with it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace plumo {

// What a view's file: pages may reach.
enum class LocalAccess {
  None,          // a browser's defaults
  ProgramPages,  // the program's own leftview pages: the files beside them, and any origin
};

// A new view: with RELATED null in a web process of its own; else related to RELATED (a new
// window's view must be related to the view asking for it). It gets the settings of ACCESS,
// whatever the settings of RELATED are.
WebKitWebView* NewWebView(WebKitWebView* related, LocalAccess access = LocalAccess::None);

// The file:// URL of a local path ("" when the path cannot be turned into one).
std::string FileUrl(const std::string& path);

// What a page declares about its game (its global variables n and f) and its own address,
// read in one evaluation so that all three belong to one and the same document.
struct PageGameVariables {
  bool hasName = false;  // the page defines n
  std::string name;
  bool hasFile = false;  // the page defines f
  std::string file;
  std::string url;  // the document's address
};

// Page script access: reads the variables and calls DONE(true, ...); DONE(false, {}) when the
// script fails. Undefined and null values read as "". DONE is not called at all once CANCEL is
// cancelled (its owner is gone, or a later load has begun).
void ReadGameVariables(WebKitWebView* view, GCancellable* cancel,
                       std::function<void(bool ok, const PageGameVariables& read)> done);

}  // namespace plumo
