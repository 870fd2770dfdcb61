#include "tests/updatecontrol/ui/gui_support.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/x_server.h"
#include "updatecontrol/ui/display.h"

namespace kwoupgrade::test {

namespace {

// The fake browser's desktop entry and the defaults naming it, in a private XDG tree.
struct FakeBrowser {
  testsupport::TempDir dir;
  FakeBrowser() {
    std::string data = dir.file("data/applications/");
    std::string config = dir.file("config/");
    g_mkdir_with_parents(data.c_str(), 0700);
    g_mkdir_with_parents(config.c_str(), 0700);
    std::string script = dir.file("browser.sh");
    testsupport::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir.file("opened.txt") + "'\n");
    chmod(script.c_str(), 0755);
    testsupport::writeFile(data + "kwo-test-browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=Test browser\nNoDisplay=true\nExec=" + script +
                               " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/ftp;\n");
    testsupport::writeFile(config + "mimeapps.list",
                           "[Default Applications]\nx-scheme-handler/http=kwo-test-browser.desktop\n"
                           "x-scheme-handler/https=kwo-test-browser.desktop\n"
                           "x-scheme-handler/ftp=kwo-test-browser.desktop\n");
    setenv("XDG_DATA_HOME", dir.file("data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
  }
};

FakeBrowser fakeBrowser;

// An X server of this test program's own, so that its pointer and windows are nobody else's
// while other GUI tests run beside it on the shared display. Started at the first HaveDisplay().
std::unique_ptr<testsupport::XServer> privateX;

bool runXdotool(const std::vector<std::string>& args) { return privateX && privateX->xdotool(args).exitCode == 0; }

}  // namespace

bool HaveDisplay() {
  // No display in the test's environment: the GUI tests are skipped, as without an X server.
  static bool started = [] {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    privateX = std::make_unique<testsupport::XServer>();
    if (!privateX->ok()) return false;
    setenv("DISPLAY", privateX->name().c_str(), 1);
    return true;
  }();
  return started && EnsureDisplay();
}

bool HaveXdotool() { return !testsupport::findInPath("xdotool").empty(); }

void Pump(int ms) {
  PumpUntil([] { return false; }, ms);
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool MovePointer(int x, int y) {
  // "--sync" waits for the pointer to move, so it would wait in vain when it is there already.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  int px = -1, py = -1;
  gdk_device_get_position(pointer, nullptr, &px, &py);
  if (px == x && py == y) return true;
  return runXdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

bool ClickAt(int x, int y) {
  if (!MovePointer(x, y)) return false;
  Pump(50);  // let the window see the pointer arrive before the button
  return runXdotool({"click", "1"});
}

bool RootCentre(GtkWidget* widget, int& x, int& y) {
  if (!gtk_widget_get_mapped(widget)) return false;
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(top);
  if (!window || !gdk_window_is_viewable(window)) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int tx = 0, ty = 0, ox = 0, oy = 0;
  if (!gtk_widget_translate_coordinates(widget, top, a.width / 2, a.height / 2, &tx, &ty)) return false;
  gdk_window_get_origin(window, &ox, &oy);
  x = ox + tx;
  y = oy + ty;
  return true;
}

std::string OpenedUrlsFile() { return fakeBrowser.dir.file("opened.txt"); }

std::string OpenedUrls() {
  std::string f = OpenedUrlsFile();
  return testsupport::fileExists(f) ? testsupport::readFile(f) : std::string();
}

}  // namespace kwoupgrade::test
