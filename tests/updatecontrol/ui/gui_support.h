// Helpers for the notifier tests that need X: a private X server, pumping
// the GLib main context for a bounded time, real pointer input through xdotool, and a fake
// default browser that records the URLs it is asked to open.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace kwoupgrade::test {

// True when GTK has an X display. When the environment has one (DISPLAY is set), the first call
// starts a private Xvfb for this program and initialises GTK on it; without DISPLAY it is false.
bool HaveDisplay();
bool HaveXdotool();

// Dispatches pending events of the default main context for `ms` of real time.
void Pump(int ms);
// Dispatches events until `done()` holds or `ms` of real time have passed; returns done().
bool PumpUntil(const std::function<bool()>& done, int ms = 5000);

// Real pointer input in root coordinates (XTest through xdotool).
bool MovePointer(int x, int y);
bool ClickAt(int x, int y);

// The root coordinates of the centre of a shown widget; false while it is not on screen.
bool RootCentre(GtkWidget* widget, int& x, int& y);

// The desktop's default browser for http, https and ftp in this test program is a script that
// appends each URL it is given, one per line, to this file. Set up before main(), so GIO finds
// it through XDG_DATA_HOME and XDG_CONFIG_HOME.
std::string OpenedUrlsFile();
std::string OpenedUrls();  // the file's content, "" when nothing was opened yet

}  // namespace kwoupgrade::test
