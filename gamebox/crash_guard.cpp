#include "gamebox/crash_guard.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "gamebox/core/crash_report.h"
#include "platform/time/clock.h"

namespace plumo {
namespace {

std::string& reportFolder() {
  static std::string folder;
  return folder;
}
std::string& reportVersion() {
  static std::string version;
  return version;
}

}  // namespace

void SetCrashReportTarget(const std::string& folder, const std::string& version) {
  reportFolder() = folder;
  reportVersion() = version;
}

void FailIfInjected(const char* handler) {
  static const char* injected = std::getenv("PLUMO_TEST_FAIL_HANDLER");
  if (injected && *injected && std::string(injected) == handler)
    throw std::runtime_error(std::string("failure injected into ") + handler);
}

namespace {

// Shown from the main loop, not inside the handler that failed: the handler may be a call from
// the web engine (a navigation decision) in the middle of its own work.
gboolean showFailureDialog(gpointer data) {
  std::unique_ptr<std::string> detail(static_cast<std::string*>(data));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "程序运行出现异常，已继续运行。");
  gtk_window_set_title(GTK_WINDOW(dialog), "plumo 异常报告");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail->c_str());
  // Not run modally: the program goes on while it is open.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

}  // namespace

void ReportHandlerFailure(const char* handler, const std::string& what) noexcept {
  try {
    std::string path = WriteCrashReport(reportFolder(), handler, what, reportVersion(), platform::clock().localTime());
    g_printerr("plumo: %s failed: %s\n", handler, what.c_str());
    if (!gdk_display_get_default()) return;
    auto detail = std::make_unique<std::string>(std::string(handler) + ": " + what);
    if (!path.empty()) *detail += "\n报告文件: " + path;
    g_idle_add(showFailureDialog, detail.release());
  } catch (...) {
  }
}

}  // namespace plumo
