/*
 * Keeps a text file describing the main window for tests. The writer observes the window; each
 * state change schedules at most one low-priority write, and changes arriving before it fires fold
 * into it, since the write reads the window's latest state. The write renders stateText's
 * key=value lines into a side file and renames it over the target. screenCentre turns widget
 * allocations into screen coordinates for the lines that locate the close buttons, the link and
 * the panes.
 */
#include "gamebox/test_state.h"

#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gamebox/message_box.h"

namespace plumo {
namespace {

// Centre of WIDGET on the screen; false while it is not on screen.
bool screenCentre(GtkWidget* widget, int& x, int& y) {
  if (!widget || !gtk_widget_get_mapped(widget)) return false;
  // A widget with its own window is measured in its parent's window, so that window's origin is
  // used; a window-less widget reports the window it draws into.
  GtkWidget* parent = gtk_widget_get_has_window(widget) ? gtk_widget_get_parent(widget) : widget;
  GdkWindow* window = parent ? gtk_widget_get_window(parent) : nullptr;
  if (!window) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  // Origin 100, allocation x 10 and width 40 give x = 100 + 10 + 20 = 130.
  x = ox + a.x + a.width / 2;
  y = oy + a.y + a.height / 2;
  return true;
}

std::string stateText(const MainWindow& w) {
  std::ostringstream s;
  s << "pid=" << ::getpid() << "\n";
  GtkWindow* window = w.Window();
  const char* shown = "hidden";
  // A visible window reports iconified or shown; an invisible or absent one reports hidden.
  if (window && gtk_widget_get_visible(GTK_WIDGET(window))) shown = w.Iconified() ? "iconified" : "shown";
  s << "window=" << shown << "\n";
  if (const TrayIcon* tray = w.Tray()) {
    s << "tray=" << tray->Kind() << "\n";
    GdkRectangle area;
    if (tray->Geometry(area))
      s << "tray.geometry=" << area.x << " " << area.y << " " << area.width << " " << area.height << "\n";
  }
  s << "menu=" << (w.TrayMenu() && gtk_widget_get_mapped(w.TrayMenu()) ? "shown" : "hidden") << "\n";
  s << "panes.loaded=" << w.PanesLoaded() << "\n";
  s << "hotkey=" << (w.HotKeyRegistered() ? 1 : 0) << "\n";
  GtkNotebook* tabs = w.Tabs();
  s << "tabs=" << w.GameTabs().size() << "\n";
  // -1 when there is no notebook.
  s << "active=" << (tabs ? gtk_notebook_get_current_page(tabs) : -1) << "\n";
  for (const auto& tab : w.GameTabs()) {
    // Keys use the page's position in the notebook, so they follow the visible tab order rather
    // than GameTabs' order.
    int index = gtk_notebook_page_num(tabs, tab->Page());
    const GameRecord& record = tab->Record();
    s << "tab" << index << ".caption=" << tab->Caption() << "\n";
    s << "tab" << index << ".loaded=" << tab->LoadsFinished() << "\n";
    s << "tab" << index << ".current=" << tab->CurrentUrl() << "\n";
    s << "tab" << index << ".item.txt=" << record.name << "\n";
    s << "tab" << index << ".item.url=" << record.url << "\n";
    s << "tab" << index << ".item.swf=" << record.flashFile << "\n";
    int x, y;
    // A close line appears only while the button is mapped, so its absence tells a test the button
    // is off screen.
    if (screenCentre(tab->CloseButton(), x, y)) s << "tab" << index << ".close=" << x << " " << y << "\n";
  }
  int x, y;
  if (screenCentre(w.CheckVersionLink(), x, y)) s << "link=" << x << " " << y << "\n";
  s << "left=" << (w.ListOpen() ? "open" : "closed") << "\n";
  GtkWidget* left = w.LeftColumn();
  // A hidden left column reports width 0.
  s << "left.width=" << (left && gtk_widget_get_visible(left) ? gtk_widget_get_allocated_width(left) : 0) << "\n";
  // Where a pane is on the screen: "x y width height".
  auto paneRect = [&](const char* key, WebKitWebView* pane) {
    if (!pane || !gtk_widget_get_mapped(GTK_WIDGET(pane))) return;
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(pane), &a);
    // Reuses the outer x and y and turns the centre back into the top-left corner; subtracting the
    // same floored half exactly undoes it, so width 201 centred at 300 gives 200.
    if (screenCentre(GTK_WIDGET(pane), x, y))
      s << key << "=" << x - a.width / 2 << " " << y - a.height / 2 << " " << a.width << " " << a.height << "\n";
  };
  // The pages the list pane and the top bar show, and so the folder of the list files.
  auto paneUrl = [&](const char* key, WebKitWebView* pane) {
    const char* url = pane ? webkit_web_view_get_uri(pane) : nullptr;
    s << key << "=" << (url ? url : "") << "\n";
  };
  paneUrl("list.url", w.ListPane());
  paneUrl("top.url", w.TopBar());
  paneRect("top", w.TopBar());
  paneRect("list", w.ListPane());
  // The view line appears only while a tab is active.
  if (const GameTab* active = w.ActiveTab()) paneRect("view", active->View());
  s << "message=" << LastMessageBoxText() << "\n";
  s << "message.open=" << (MessageBoxOpen() ? 1 : 0) << "\n";
  s << "status=" << w.StatusText() << "\n";
  return s.str();
}

class TestStateWriter : public MainWindowObserver {
 public:
  explicit TestStateWriter(std::string path) : path_(std::move(path)) {}
  ~TestStateWriter() override {
    if (pending_) g_source_remove(pending_);
  }

  void StateChanged(const MainWindow& window) override {
    window_ = &window;
    // A pending write will read the latest window_, so further changes need no new timer.
    if (pending_) return;
    // Low priority: the write follows the layout and drawing that the change caused, so the
    // screen positions it reports are the new ones.
    pending_ = g_timeout_add_full(G_PRIORITY_LOW, 20, &TestStateWriter::write, this, nullptr);
  }

  // The last file written stays as it is.
  void WindowClosing(const MainWindow&) override { window_ = nullptr; }

 private:
  static gboolean write(gpointer data) {
    auto* self = static_cast<TestStateWriter*>(data);
    // Cleared first so a change made after this write schedules a fresh one.
    self->pending_ = 0;
    // After WindowClosing nothing more is written.
    if (!self->window_) return G_SOURCE_REMOVE;
    std::string text = stateText(*self->window_);
    std::string temp = self->path_ + ".new";
    {
      // The inner scope closes and flushes the stream before the rename.
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << text;
    }
    std::rename(temp.c_str(), self->path_.c_str());
    return G_SOURCE_REMOVE;
  }

  const std::string path_;
  const MainWindow* window_ = nullptr;
  guint pending_ = 0;
};

}  // namespace

std::unique_ptr<MainWindowObserver> MakeTestStateWriter() {
  const char* path = std::getenv("PLUMO_TEST_STATE_FILE");
  // Unset or empty means no writer, so nothing is ever written.
  if (!path || !*path) return nullptr;
  return std::make_unique<TestStateWriter>(path);
}

}  // namespace plumo
