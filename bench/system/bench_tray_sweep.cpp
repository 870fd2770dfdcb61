// RefreshTray over a 200x30 tray on an X server of the benchmark's own: a stand-in window that
// owns the tray selection, and Debian's trayer sized 200x30 when it is installed. Beside them
// the bare pointer moves a sweep is made of (198 x 28 XTEST moves and one round trip a column
// on an open connection); the ratio is what the lookup, the connection and the pause add.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/process/module_path.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "updatecontrol/system/tray_refresh.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace kwoupgrade;

namespace {

constexpr int kTrayWidth = 200, kTrayHeight = 30;

// One X server and, for the run, a host folder without a trace switch (tracing off).
struct Setup {
  std::unique_ptr<testsupport::XServer> display =
      std::make_unique<testsupport::XServer>(testsupport::XServerOptions{.width = 1024, .height = 768});
  testsupport::TempDir folder;
  Setup() {
    platform::setExecutablePathForTesting(folder.file("host.exe"));
    if (display->ok()) ::setenv("DISPLAY", display->name().c_str(), 1);
  }
  ~Setup() {
    display.reset();
    platform::setExecutablePathForTesting("");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// The stand-in tray: a mapped 200x30 window of this connection owning the selection.
Display* openStandIn() {
  Display* x = XOpenDisplay(setup().display->name().c_str());
  if (!x) return nullptr;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  Window w = XCreateWindow(x, DefaultRootWindow(x), 10, 10, kTrayWidth, kTrayHeight, 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWOverrideRedirect, &attributes);
  XSetSelectionOwner(x, XInternAtom(x, "_NET_SYSTEM_TRAY_S0", False), w, CurrentTime);
  XMapWindow(x, w);
  XSync(x, False);
  return x;
}

// The stand-in stays from the first benchmark that needs it until trayer takes over.
Display*& standIn() {
  static Display* x = nullptr;
  if (!x && setup().display->ok()) x = openStandIn();
  return x;
}
void closeStandIn() {
  if (standIn()) XCloseDisplay(standIn());
  standIn() = nullptr;
}

void BM_RefreshTrayStandIn(benchmark::State& state) {
  if (!setup().display->ok()) return state.SkipWithError(setup().display->error().c_str());
  if (!standIn() || FindTrayToolbar() == 0) return state.SkipWithError("stand-in tray not found");
  for (auto _ : state) RefreshTray();
  state.counters["moves"] = (kTrayWidth - 2) * (kTrayHeight - 2);
}

void BM_RefreshTrayTrayer(benchmark::State& state) {
  if (!setup().display->ok()) return state.SkipWithError(setup().display->error().c_str());
  closeStandIn();
  pid_t trayer = setup().display->run({"trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel",
                                       "--width", std::to_string(kTrayWidth), "--heighttype", "pixel", "--height",
                                       std::to_string(kTrayHeight), "--SetDockType", "false"});
  unsigned long toolbar = 0;
  for (int i = 0; i < 500 && toolbar == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    toolbar = FindTrayToolbar();
  }
  if (toolbar == 0) {
    setup().display->stop(trayer);
    return state.SkipWithError("trayer did not come up");
  }
  for (auto _ : state) RefreshTray();
  setup().display->stop(trayer);
}

// The reference: the moves alone over the stand-in, on a connection that is already open.
void BM_BareMoves(benchmark::State& state) {
  if (!setup().display->ok()) return state.SkipWithError(setup().display->error().c_str());
  if (!standIn()) return state.SkipWithError("stand-in tray not made");
  Display* x = XOpenDisplay(setup().display->name().c_str());
  int screen = DefaultScreen(x);
  for (auto _ : state) {
    for (int px = 1; px < kTrayWidth - 1; ++px) {
      for (int py = 1; py < kTrayHeight - 1; ++py) XTestFakeMotionEvent(x, screen, 10 + px, 10 + py, CurrentTime);
      XSync(x, False);
    }
  }
  XCloseDisplay(x);
}

}  // namespace

BENCHMARK(BM_BareMoves)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTrayStandIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTrayTrayer)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
