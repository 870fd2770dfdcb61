// Whether the control can show GTK windows: the host's display when it initialised GTK (the
// game box does), else GTK initialised once per process when $DISPLAY names a display (the
// script host). Call it on the window thread. Without a display the dialogs return their
// documented defaults and write a trace line, and the tray icon and the notifier keep their
// state and draw nothing.
//
// GTK is single-threaded: call this, and everything that draws, on the control's window thread
// (the thread that created the control and runs its GLib main context).
#pragma once

namespace kwoupgrade {

bool EnsureDisplay();

// Makes EnsureDisplay() answer false, as on a machine without a display (for tests).
void ForceHeadlessForTesting(bool headless);
bool HeadlessForced();

}  // namespace kwoupgrade
