// A window onto the program's state for tests and the demo script, off unless asked for.
//
// When the environment variable PLUMO_TEST_STATE_FILE names a file, plumo rewrites that file
// (written beside it and renamed over it, so a reader never sees half of it) whenever what it
// shows changes. One "key=value" line each, UTF-8:
//   pid=<process id>
//   window=shown|hidden|iconified      the main window
//   tray=xembed|sni|none               where the notification-area icon shows
//   tray.geometry=<x> <y> <w> <h>      the XEmbed icon on the screen, when embedded
//   menu=shown|hidden                  the notification-area icon's pop-up menu
//   panes.loaded=<n>                   panes (list, top bar, login) that have finished their first load
//   hotkey=1|0                         Ctrl+B is registered
//   tabs=<n>  active=<index>
//   tab<i>.caption=...  tab<i>.loaded=<loads finished>  tab<i>.current=<the tab's current URL>
//   tab<i>.item.txt=...  tab<i>.item.url=...  tab<i>.item.swf=...   the tab's game record
//   tab<i>.close=<x> <y>               centre of the tab's close button on the screen
//   link=<x> <y>                       centre of the "检查新版本" link on the screen
//   left=open|closed  left.width=<w>   the left bar and its width on the screen
//   top=<x> <y> <w> <h>                the top bar pane on the screen
//   list=<x> <y> <w> <h>               the list pane on the screen
//   list.url=...  top.url=...          the pages the list pane and the top bar show
//   view=<x> <y> <w> <h>               the active tab's web view on the screen
//   message=...  message.open=1|0      the last message box's text; whether one is open
//   status=...                         the status bar's text
// Nothing is ever read from it; without the variable nothing is written.
#pragma once

#include <memory>

#include "gamebox/main_window.h"

namespace plumo {

// The observer that keeps the state file for the window it is told about, or null when
// PLUMO_TEST_STATE_FILE is not set. It must outlive every window it observes.
std::unique_ptr<MainWindowObserver> MakeTestStateWriter();

}  // namespace plumo
