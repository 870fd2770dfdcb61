// kwohost: runs a page-like JavaScript file that creates components by ProgID and scripts
// them (see wscript.h and script_object.h for what the script gets).
//
//   kwohost [--headless] script.js [args...]
//
// Exit status: the code given to WScript.Quit; 0 when the script ends by itself; 1 after a
// script error (syntax error or uncaught exception, reported as "FILE:LINE: message" on
// stderr); 2 for a usage error (no script, unknown option, script file unreadable).
//
// Display: when $DISPLAY names an X display, GTK is initialised before the script runs, so
// components can show their windows and dialogs (they decide by gdk_display_get_default()).
// Without one, or with --headless (which also clears $DISPLAY and $WAYLAND_DISPLAY for the
// components and the programs they start), nothing needs GTK and components take their
// windowless paths.
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/kwohost/host.h"
#include "tools/kwohost/script_text.h"
#include "tools/kwohost/wscript.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kScriptError = 1;
// Bounds the last pass of the main loop when the script ends, so a source that is always
// ready cannot keep the host running.
constexpr int kLastPassIterations = 1000;

void usage(FILE* out) {
  std::fputs("usage: kwohost [--headless] script.js [args...]\n", out);
}

// The script text (already decoded, without its byte order mark); a first line starting with
// "#!" is blanked, keeping line numbers.
std::string scriptSource(std::string source) {
  if (source.rfind("#!", 0) == 0) source.replace(0, std::min(source.find('\n'), source.size()), "");
  return source;
}

void initDisplay(bool headless) {
  if (headless) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    return;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  // Components draw with X11 facilities (tray, notifier); keep GTK on that back end.
  gdk_set_allowed_backends("x11");
  gtk_init_check(nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      ++i;
      break;
    }
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "kwohost: unknown option %s\n", argv[i]);
      usage(stderr);
      return kUsageError;
    }
  }
  if (i >= argc) {
    usage(stderr);
    return kUsageError;
  }
  const std::string scriptPath = argv[i];
  const std::vector<std::string> arguments(argv + i + 1, argv + argc);

  std::string text;
  std::string error;
  if (!kwohost::readScriptText(scriptPath, text, error)) {
    std::fprintf(stderr, "kwohost: cannot read %s: %s\n", scriptPath.c_str(), error.c_str());
    return kUsageError;
  }
  const std::string source = scriptSource(text);

  initDisplay(headless);

  using kwohost::Host;
  Host& host = Host::start(scriptPath);
  kwohost::installWScript(scriptPath, arguments);

  JSCValue* result = jsc_context_evaluate_with_source_uri(host.context(), source.c_str(),
                                                          static_cast<gssize>(source.size()), scriptPath.c_str(), 1);
  if (result) g_object_unref(result);
  if (JSCException* e = host.takeException()) {
    if (!host.exitRequested()) {
      host.reportException(e);
      host.requestExit(kScriptError);
    }
    g_object_unref(e);
  }
  host.exitIfRequested();

  // Deliver what is already waiting (events posted from other threads), without waiting.
  for (int n = 0; n < kLastPassIterations && g_main_context_iteration(nullptr, FALSE); ++n) host.exitIfRequested();
  host.requestExit(0);
  host.exitIfRequested();
  return 0;
}
