/*
 * Opens its own connection to DISPLAY, sends the window the WM_PROTOCOLS client message that
 * carries WM_DELETE_WINDOW, then closes the connection.
 */
#include "x11_close.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace plumo::test {

bool closeWindowLikeWindowManager(const std::string& display, const std::string& window) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Window w = static_cast<Window>(std::strtoul(window.c_str(), nullptr, 10));
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  Status ok = XSendEvent(dpy, w, False, NoEventMask, &e);
  // XSync flushes the queued event and waits for the server before the connection is closed.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return ok != 0;
}

}  // namespace plumo::test
