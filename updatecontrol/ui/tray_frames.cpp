/*
 * Draws the update control's tray icons with cairo and keeps them as pixbufs. DrawTrayIcon paints
 * a green disc with a white downward arrow, and for animation frames adds a yellow quarter arc
 * turned further with each frame. TrayIconPixbuf renders each id once into a kIconPixels ARGB
 * surface, turns it into a pixbuf and keeps it in a process-wide table, so animation ticks reuse
 * the same pixbufs. IsTrayIconResource gates both functions.
 */
#include "updatecontrol/ui/tray_frames.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

namespace kwoupgrade {

namespace tray {

// The frame range stops before kFirstFrame + kFrameCount, which is 217, the idle icon's own id.
bool IsTrayIconResource(int id) { return id == kIdleIcon || (id >= kFirstFrame && id < kFirstFrame + kFrameCount); }

void DrawTrayIcon(cairo_t* cr, int id, int size) {
  if (!IsTrayIconResource(id) || size <= 0) return;
  const double c = size / 2.0;
  // The radius leaves a one-pixel margin: at size 24 the centre is 12 and the radius 11.
  const double radius = size / 2.0 - 1;
  cairo_save(cr);
  // A green disc with a white downward arrow: "an update comes in".
  cairo_arc(cr, c, c, radius, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.16, 0.55, 0.22);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, c - size * 0.09, size * 0.22);
  cairo_line_to(cr, c + size * 0.09, size * 0.22);
  cairo_line_to(cr, c + size * 0.09, size * 0.48);
  cairo_line_to(cr, c + size * 0.24, size * 0.48);
  cairo_line_to(cr, c, size * 0.76);
  cairo_line_to(cr, c - size * 0.24, size * 0.48);
  cairo_line_to(cr, c - size * 0.09, size * 0.48);
  cairo_close_path(cr);
  cairo_fill(cr);
  if (id != kIdleIcon) {
    // A bright arc a quarter turn long, one sixteenth of a turn further in each frame.
    int frame = id - kFirstFrame;
    // Frame 0 starts at the top (-π/2), and each frame adds 2π/16 = π/8; frame 4 starts at 0, the
    // three o'clock position.
    double start = -M_PI / 2 + frame * (2 * M_PI / kFrameCount);
    // At 24 pixels the width is 24/8 = 3; smaller icons keep at least 2.
    cairo_set_line_width(cr, std::max(2.0, size / 8.0));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgb(cr, 1.0, 0.85, 0.2);
    // The arc lies inside the disc's edge: at size 24 its radius is 11 - 1.5 - 1 = 8.5.
    cairo_arc(cr, c, c, radius - size / 16.0 - 1, start, start + M_PI / 2);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

GdkPixbuf* TrayIconPixbuf(int id) {
  static GdkPixbuf* made[kFrameCount + 1] = {};  // frames, then the idle icon; process-wide
  if (!IsTrayIconResource(id)) return nullptr;
  // Frames 201..216 use slots 0..15, and the idle icon uses slot 16.
  GdkPixbuf*& slot = made[id == kIdleIcon ? kFrameCount : id - kFirstFrame];
  if (!slot) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconPixels, kIconPixels);
    cairo_t* cr = cairo_create(surface);
    DrawTrayIcon(cr, id, kIconPixels);
    cairo_destroy(cr);
    // The pixbuf gets its own copy of the pixels, so the surface can be destroyed right after.
    slot = gdk_pixbuf_get_from_surface(surface, 0, 0, kIconPixels, kIconPixels);
    cairo_surface_destroy(surface);
  }
  return slot;
}

}  // namespace tray

}  // namespace kwoupgrade
