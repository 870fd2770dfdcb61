// The web browser panes of the game box. All views share one set of settings: the local
// leftview pages get file access, pages may open windows (they become tabs), and timers keep
// running in hidden views and background tabs so games do not stall.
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

// A new view: with RELATED null in a web process of its own; else related to RELATED (a new
// window's view must be related to the view asking for it).
WebKitWebView* NewWebView(WebKitWebView* related);

// The file:// URL of a local path ("" when the path cannot be turned into one).
std::string FileUrl(const std::string& path);

// Page script access: reads the page's global variable NAME as text and calls DONE(true, text);
// DONE(false, "") when the page does not define it or the script fails. Undefined and null
// read as "". DONE is not called at all once CANCEL is cancelled (its owner is gone).
void ReadPageVariable(WebKitWebView* view, const char* name, GCancellable* cancel,
                      std::function<void(bool ok, const std::string& text)> done);

}  // namespace plumo
