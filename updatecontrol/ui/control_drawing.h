// How the control paints itself: its bounds filled white, then an ellipse inscribed in the
// bounds drawn with the current pen (outline) and brush (fill), which are a device
// context's defaults: a black pen one pixel wide and a white brush.
#pragma once

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace kwoupgrade {

struct DrawColor {
  double red = 0, green = 0, blue = 0;
};

struct DrawTools {
  DrawColor pen{0, 0, 0};
  double penWidth = 1.0;
  DrawColor brush{1, 1, 1};
};

// Paints into `cr` within the rectangle (x, y, width, height), in user units.
void DrawControl(cairo_t* cr, double x, double y, double width, double height, const DrawTools& tools = {});

// The control drawn into a new RGB image of width x height pixels; the caller destroys it
// (cairo_surface_destroy). Used for the about box's icon and by tests.
cairo_surface_t* RenderControl(int width, int height);

}  // namespace kwoupgrade
