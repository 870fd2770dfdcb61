// What the control shows: its drawing (white bounds, the inscribed ellipse's outline), the
// about box and the property page (with a display: their texts, and closing them; without:
// they return at once).
#include <cairo.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "control_fixture.h"
#include "updatecontrol/ui/about_box.h"
#include "updatecontrol/ui/display.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/ui/property_page.h"

namespace kwoupgrade::test {

using namespace std::chrono_literals;

namespace {

// Each RGB24 pixel is a native 32-bit word whose top byte is unused, so the mask keeps red, green
// and blue. Rows are stride bytes apart, which can exceed 4 * width.
uint32_t pixel(cairo_surface_t* surface, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
}

// A pixel counts as dark when every channel is below half intensity, which tolerates antialiased
// outline shades.
bool dark(uint32_t rgb) { return ((rgb >> 16) & 0xFF) < 0x80 && ((rgb >> 8) & 0xFF) < 0x80 && (rgb & 0xFF) < 0x80; }

TEST(ControlDrawingTest, WhiteBoundsAndTheInscribedEllipse) {
  HostEnv env;
  ControlWithSink c = makeControl();
  // Odd sizes give an exact middle pixel: w / 2 = 40 is the centre column of 81 and h / 2 = 20 the
  // centre row of 41.
  const int w = 81, h = 41;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 0, 0);  // anything the control must paint over
  cairo_paint(cr);
  c.control->OnDraw(cr, w, h);
  cairo_destroy(cr);
  // The flush is needed before the pixel data is read directly.
  cairo_surface_flush(surface);

  // The corners and (4,3) lie outside the ellipse, so they must show the control's white bounds
  // painted over the red.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {4, 3}})
    EXPECT_EQ(pixel(surface, x, y), 0xFFFFFFu) << x << "," << y;
  // The outline touches the middle of each side; the inside is the white brush.
  for (auto [x, y] : std::vector<std::pair<int, int>>{{w / 2, 0}, {w / 2, h - 1}, {0, h / 2}, {w - 1, h / 2}})
    EXPECT_TRUE(dark(pixel(surface, x, y))) << x << "," << y << ": " << std::hex << pixel(surface, x, y);
  EXPECT_EQ(pixel(surface, w / 2, h / 2), 0xFFFFFFu);
  // (40,3) lies just inside the top of the outline, so it must already be the white fill.
  EXPECT_EQ(pixel(surface, w / 2, 3), 0xFFFFFFu);
  cairo_surface_destroy(surface);
}

// Finds the texts of labels and buttons below `widget`.
void collectTexts(GtkWidget* widget, std::vector<std::string>& out) {
  // Button texts are found too, since a button's text sits in a child label.
  // gtk_container_get_children returns a new list, which is freed after the recursion.
  if (GTK_IS_LABEL(widget)) out.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l; l = l->next) collectTexts(GTK_WIDGET(l->data), out);
    g_list_free(children);
  }
}

bool contains(const std::vector<std::string>& texts, const std::string& wanted) {
  return std::find(texts.begin(), texts.end(), wanted) != texts.end();
}

TEST(ControlDialogsTest, WithADisplayTheDialogsCarryTheirTexts) {
  // These builders need a real display; without one the test is skipped rather than failed.
  if (!EnsureDisplay()) GTEST_SKIP() << "no display";
  GtkWidget* about = BuildAboutDialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(about)), "About KwoUpgrade Control");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(about)));
  std::vector<std::string> texts;
  collectTexts(about, texts);
  EXPECT_TRUE(contains(texts, "KwoUpgrade Control, Version 1.0"));
  EXPECT_TRUE(contains(texts, "OK"));
  gtk_widget_destroy(about);

  GtkWidget* page = BuildPropertyPageDialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(page)), "General");
  texts.clear();
  collectTexts(page, texts);
  EXPECT_TRUE(contains(texts, "TODO: Place controls to manipulate properties of KwoUpgrade Control on this dialog."));
  gtk_widget_destroy(page);
}

TEST(ControlDialogsTest, WithADisplayAboutBoxIsModalUntilClosed) {
  HostEnv env;
  if (!EnsureDisplay()) GTEST_SKIP() << "no display";
  ControlWithSink c = makeControl();
  // Presses OK once the dialog is up.
  bool seen = false;
  // The timer checks the visible toplevels every 20 ms. Once the about dialog shows, it records
  // that and answers OK, which is the only thing that lets AboutBox below return.
  // G_SOURCE_CONTINUE keeps it polling until it is removed.
  guint timer = g_timeout_add(
      20,
      [](gpointer data) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* l = windows; l; l = l->next) {
          const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
          if (GTK_IS_DIALOG(l->data) && title && std::string(title) == "About KwoUpgrade Control" &&
              gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            *static_cast<bool*>(data) = true;
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_OK);
          }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      },
      &seen);
  c.control->AboutBox();
  g_source_remove(timer);
  // seen proves AboutBox returned because the dialog was answered, not before it appeared.
  EXPECT_TRUE(seen);
}

TEST(ControlDialogsTest, WithoutADisplayTheyReturnAtOnce) {
  HostEnv env;
  // Headless is forced before the control is made and reset before the trace is read.
  ForceHeadlessForTesting(true);
  ControlWithSink c = makeControl();
  auto start = std::chrono::steady_clock::now();
  c.control->AboutBox();
  c.control->ShowProperties();
  // The bound of one second shows neither call waited for a dialog. Each leaves a "no display."
  // line in the trace instead.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  ForceHeadlessForTesting(false);
  const std::string trace = env.traceText();
  EXPECT_NE(trace.find("AboutBox: no display."), std::string::npos);
  EXPECT_NE(trace.find("Properties: no display."), std::string::npos);
}

}  // namespace

}  // namespace kwoupgrade::test
