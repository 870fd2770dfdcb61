#include "updatecontrol/system/tray_refresh.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/time/clock.h"
#include "updatecontrol/trace/trace_file.h"

namespace kwoupgrade {

namespace {

// Xlib reports protocol errors and a lost connection through process-wide handlers whose
// defaults end the process. Ours take those of the connection this thread opened here and
// hand every other display's to the handlers that were there before (GDK's in a GTK host).
thread_local Display* tlsDisplay = nullptr;
thread_local int tlsErrorCode = 0;
thread_local bool tlsConnectionLost = false;
std::mutex handlerMutex;
XErrorHandler previousHandler = nullptr;
XIOErrorHandler previousIoHandler = nullptr;

int recordError(Display* display, XErrorEvent* event) {
  if (display == tlsDisplay) {
    if (tlsErrorCode == 0) tlsErrorCode = event->error_code;
    return 0;
  }
  XErrorHandler previous;
  {
    std::lock_guard<std::mutex> lock(handlerMutex);
    previous = previousHandler;
  }
  return previous ? previous(display, event) : 0;
}

// When our server goes away: return instead of exiting, so the exit handler below is reached.
int recordIoError(Display* display) {
  if (display == tlsDisplay) return 0;
  XIOErrorHandler previous;
  {
    std::lock_guard<std::mutex> lock(handlerMutex);
    previous = previousIoHandler;
  }
  return previous ? previous(display) : 0;
}

// Instead of exit(1): the connection's later calls do nothing, and the sweep stops.
void connectionLost(Display*, void*) { tlsConnectionLost = true; }

// A connection of this thread to $DISPLAY whose errors are recorded rather than fatal.
class Connection {
 public:
  Connection() {
    {
      std::lock_guard<std::mutex> lock(handlerMutex);
      XErrorHandler current = XSetErrorHandler(recordError);
      if (current != recordError) previousHandler = current;
      XIOErrorHandler currentIo = XSetIOErrorHandler(recordIoError);
      if (currentIo != recordIoError) previousIoHandler = currentIo;
    }
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    XSetIOErrorExitHandler(display_, connectionLost, nullptr);
    tlsDisplay = display_;
    tlsErrorCode = 0;
    tlsConnectionLost = false;
  }
  ~Connection() {
    if (!display_) return;
    XCloseDisplay(display_);
    tlsDisplay = nullptr;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Display* get() const { return display_; }
  bool failed() const { return tlsErrorCode != 0 || tlsConnectionLost; }
  void clearErrors() const { tlsErrorCode = 0; }
  std::string failure() const {
    if (tlsConnectionLost) return "connection to the X server lost";
    char text[256] = "";
    XGetErrorText(display_, tlsErrorCode, text, sizeof text);
    return text;
  }

 private:
  Display* display_ = nullptr;
};

struct Area {
  Window window = None;
  int left = 0, top = 0, width = 0, height = 0;
};

// The screen rectangle of a mapped, drawable window with an area.
bool viewableArea(Display* display, Window window, Area& area) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  if (attributes.map_state != IsViewable || attributes.c_class != InputOutput || attributes.width <= 0 ||
      attributes.height <= 0) {
    return false;
  }
  Window child;
  int left = 0, top = 0;
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &left, &top, &child)) return false;
  area = {window, left, top, attributes.width, attributes.height};
  return true;
}

// A window- or cardinal-valued property's first item.
bool readProperty(Display* display, Window window, const char* name, Atom type, unsigned long& value) {
  Atom actualType;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  Atom property = XInternAtom(display, name, True);
  if (property == None) return false;
  if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool ok = data && actualType == type && format == 32 && count == 1;
  if (ok) value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return ok;
}

// What ties the windows of one program together: its client leader, else its process id.
struct ClientKey {
  bool hasLeader = false, hasPid = false;
  unsigned long leader = 0, pid = 0;
};

ClientKey clientKeyOf(Display* display, Window window) {
  ClientKey key;
  key.hasLeader = readProperty(display, window, "WM_CLIENT_LEADER", XA_WINDOW, key.leader);
  if (!key.hasLeader) key.hasPid = readProperty(display, window, "_NET_WM_PID", XA_CARDINAL, key.pid);
  return key;
}

bool sameClient(const ClientKey& a, const ClientKey& b) {
  if (a.hasLeader) return b.hasLeader && a.leader == b.leader;
  return a.hasPid && !b.hasLeader && b.hasPid && a.pid == b.pid;
}

// Tray managers often own the selection with a hidden window and show the icons in another
// one of theirs: the largest mapped window of the owner's program, looked for among the
// top-level windows and, under a reparenting window manager, inside their frames.
bool findClientArea(Display* display, Window root, const ClientKey& owner, Area& best) {
  if (!owner.hasLeader && !owner.hasPid) return false;
  bool found = false;
  auto consider = [&](Window window) {
    Area area;
    if (!sameClient(owner, clientKeyOf(display, window)) || !viewableArea(display, window, area)) return;
    if (!found || area.width * area.height > best.width * best.height) {
      best = area;
      found = true;
    }
  };
  Window rootReturn, parent, *topLevels = nullptr;
  unsigned topCount = 0;
  if (!XQueryTree(display, root, &rootReturn, &parent, &topLevels, &topCount)) return false;
  for (unsigned i = 0; i < topCount; ++i) {
    consider(topLevels[i]);
    Window* inner = nullptr;
    unsigned innerCount = 0;
    if (XQueryTree(display, topLevels[i], &rootReturn, &parent, &inner, &innerCount)) {
      for (unsigned j = 0; j < innerCount; ++j) consider(inner[j]);
      if (inner) XFree(inner);
    }
  }
  if (topLevels) XFree(topLevels);
  return found;
}

bool findToolbar(const Connection& connection, Area& toolbar) {
  TraceFile trace;
  Display* display = connection.get();
  if (!display) {
    trace.Trace("fail@Shell_TrayWnd");
    return false;
  }
  int screen = DefaultScreen(display);
  char selection[32];
  std::snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", screen);
  Window owner = XGetSelectionOwner(display, XInternAtom(display, selection, False));
  if (owner == None) {
    trace.Trace("fail@TrayNotifyWnd");
    return false;
  }
  bool found = viewableArea(display, owner, toolbar) ||
               findClientArea(display, RootWindow(display, screen), clientKeyOf(display, owner), toolbar);
  // A window that went away while it was looked at is only a window not found.
  connection.clearErrors();
  if (!found) {
    trace.Trace("fail@ToolbarWindow32");
    return false;
  }
  return true;
}

void sweep(const Connection& connection, const Area& toolbar) {
  Display* display = connection.get();
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  Window pointerRoot = root, child;
  int startX = 0, startY = 0, windowX, windowY;
  unsigned buttons;
  XQueryPointer(display, root, &pointerRoot, &child, &startX, &startY, &windowX, &windowY, &buttons);
  int eventBase, errorBase, major, minor;
  const bool xtest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);

  const int half = toolbar.width / 2;
  for (int x = 1; x < toolbar.width - 1; ++x) {
    for (int y = 1; y < toolbar.height - 1; ++y) {
      if (xtest) {
        XTestFakeMotionEvent(display, screen, toolbar.left + x, toolbar.top + y, CurrentTime);
      } else {
        XWarpPointer(display, None, root, 0, 0, 0, 0, toolbar.left + x, toolbar.top + y);
      }
    }
    // One round trip a column: the moves have happened and their errors are known.
    XSync(display, False);
    if (connection.failed()) {
      TraceFile trace;
      trace.Trace("SetCursorPos fail@%s", connection.failure().c_str());
      break;
    }
    if (x == half) platform::sleepFor(1);
  }
  XWarpPointer(display, None, pointerRoot, 0, 0, 0, 0, startX, startY);
  XSync(display, False);
}

}  // namespace

unsigned long FindTrayToolbar() {
  try {
    Connection connection;
    Area toolbar;
    return findToolbar(connection, toolbar) ? toolbar.window : None;
  } catch (...) {
    return None;
  }
}

void RefreshTray() {
  try {
    {
      TraceFile trace;
      trace.Trace("RefreshTray");
    }
    Connection connection;
    Area toolbar;
    if (!findToolbar(connection, toolbar)) return;
    sweep(connection, toolbar);
  } catch (...) {
  }
}

}  // namespace kwoupgrade
