// The web browser panes of the game box. All views of the program are related to one another,
// so they share one web process and one set of settings: the local leftview pages get file
// access, pages may open windows (they become tabs), and timers keep running in hidden views
// and background tabs so games do not stall.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace plumo {

// A new view. The first view of the program is made with RELATED null; every later one should
// be related to an existing view (a new window's view must be related to the view asking for it).
WebKitWebView* NewWebBrowser(WebKitWebView* related);

// The file:// URL of a local path ("" when the path cannot be turned into one).
std::string FileUrl(const std::string& path);

// Page script access: reads the page's global variable NAME as text and calls DONE(true, text);
// DONE(false, "") when the page does not define it or the script fails. Undefined and null
// read as "". DONE is not called at all once CANCEL is cancelled (its owner is gone).
void ReadPageVariable(WebKitWebView* view, const char* name, GCancellable* cancel,
                      std::function<void(bool ok, const std::string& text)> done);

}  // namespace plumo
