/*
 * Draws the control: a white rectangle with a filled, outlined ellipse inside it. RenderControl
 * paints it onto a new RGB image surface that the caller must destroy.
 */
#include "updatecontrol/ui/control_drawing.h"

#include <cairo.h>

#include <algorithm>

namespace kwoupgrade {

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

void DrawControl(cairo_t* cr, double x, double y, double width, double height, const DrawTools& tools) {
  // Nothing is drawn for a null context or an empty size.
  if (!cr || width <= 0 || height <= 0) return;
  cairo_save(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);

  // The outline stays inside the bounds, as a GDI ellipse's does.
  double inset = tools.penWidth / 2;
  // Example: width 32 and pen width 2 give rx 15, so the stroke's outer edge lands on the bounds.
  double rx = std::max(width / 2 - inset, 0.0);
  double ry = std::max(height / 2 - inset, 0.0);
  if (rx > 0 && ry > 0) {
    cairo_save(cr);
    cairo_translate(cr, x + width / 2, y + height / 2);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
    // Restoring before stroking keeps the line width from being scaled along with the ellipse.
    cairo_restore(cr);
    cairo_set_source_rgb(cr, tools.brush.red, tools.brush.green, tools.brush.blue);
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, tools.pen.red, tools.pen.green, tools.pen.blue);
    cairo_set_line_width(cr, tools.penWidth);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

cairo_surface_t* RenderControl(int width, int height) {
  // The surface is at least 1 by 1; for sizes of 0 or less DrawControl draws nothing on it.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(width, 1), std::max(height, 1));
  cairo_t* cr = cairo_create(surface);
  DrawControl(cr, 0, 0, width, height);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return surface;
}

}  // namespace kwoupgrade
