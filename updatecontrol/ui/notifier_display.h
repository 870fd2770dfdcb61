// Whether the tray icon and the notifier window can draw: an X display that GTK has opened.
// The host program (plumo) has normally initialised GTK already; a host without GTK (kwohost)
// gets it initialised here on first use when $DISPLAY names a display. Without one, both keep
// their state and draw nothing.
//
// GTK is single-threaded: call this, and everything that draws, on the control's window thread
// (the thread that created the control and runs its GLib main context).
#pragma once

namespace notifier {

bool HaveDisplay();

}  // namespace notifier
