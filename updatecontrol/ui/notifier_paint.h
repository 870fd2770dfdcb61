// What the notifier window shows, painted with cairo (and Pango for the texts) on any cairo
// context: the window's own when it draws, an image surface in tests.
#pragma once

#include <cairo.h>

#include <string>

#include "updatecontrol/ui/notifier_rect.h"

namespace kwoupgrade {

namespace notifier {

inline constexpr const char* kTitle = "VELTRA";
inline constexpr const char* kLinkText = "查看升级详细信息";

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
  bool operator==(const Rgb&) const = default;
};

// The colours the notifier is painted with: a light caption-blue gradient, a grey face and a
// raised grey edge, black text and a blue link that turns red while the pointer is over the window.
struct Palette {
  Rgb gradientTop{166, 202, 240};     // gradient of the active caption
  Rgb gradientBottom{255, 255, 255};  // button highlight
  Rgb face{212, 208, 200};            // the 3-pixel frame outside the painted area
  Rgb edgeLight{212, 208, 200};       // raised edge: outer top-left
  Rgb edgeHighlight{255, 255, 255};   //              inner top-left
  Rgb edgeShadow{128, 128, 128};      //              inner bottom-right
  Rgb edgeDarkShadow{64, 64, 64};     //              outer bottom-right
  Rgb text{0, 0, 0};
  Rgb link{0, 0, 255};
  Rgb linkHovered{255, 0, 0};  // drawn underlined as well
};

// Fills `rect` with colour bands going from `first` to `second`, top to bottom (`vertical`) or
// left to right: as many bands as the largest channel difference, at most one per pixel of the
// extent; band i spans [trunc(i * size), trunc((i + 1) * size)) with size = extent / bands and
// has each channel trunc(first + i * difference / bands). Draws nothing when the colours are
// equal.
void FillGradient(cairo_t* cr, const ScreenRect& rect, Rgb first, Rgb second, bool vertical);

// The client rectangle of the link line in a window of this size.
ScreenRect LinkRectFor(int width, int height);

struct PaintInput {
  int width = 0;
  int height = 0;
  std::string caption;
  bool hovered = false;
  // Colour depth of the window; 15 bits or fewer get a white background instead of the gradient.
  int bitsPerPixel = 24;
  Palette palette;
};

// Paints the whole client area and returns the link rectangle it drew the link in.
ScreenRect PaintNotifier(cairo_t* cr, const PaintInput& in);

}  // namespace notifier

}  // namespace kwoupgrade
