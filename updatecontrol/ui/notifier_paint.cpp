#include "updatecontrol/ui/notifier_paint.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdlib>

namespace kwoupgrade {

namespace notifier {
namespace {

// The default GUI font: the desktop's sans-serif face at a fixed pixel size, so the layout does
// not move with the screen's DPI setting.
constexpr int kFontPixels = 12;
constexpr int kIconLeft = 17;
constexpr int kIconTop = 17;
constexpr int kIconSize = 32;

void setColor(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

void fillRect(cairo_t* cr, int left, int top, int right, int bottom, Rgb c) {
  if (right <= left || bottom <= top) return;
  setColor(cr, c);
  cairo_rectangle(cr, left, top, right - left, bottom - top);
  cairo_fill(cr);
}

// A raised two-pixel edge drawn inside `r`: light outside and highlight inside on the top and
// left sides, dark shadow outside and shadow inside on the bottom and right sides.
void drawRaisedEdge(cairo_t* cr, const ScreenRect& r, const Palette& p) {
  auto ring = [&](const ScreenRect& q, Rgb topLeft, Rgb bottomRight) {
    fillRect(cr, q.left, q.top, q.right - 1, q.top + 1, topLeft);
    fillRect(cr, q.left, q.top, q.left + 1, q.bottom - 1, topLeft);
    fillRect(cr, q.left, q.bottom - 1, q.right, q.bottom, bottomRight);
    fillRect(cr, q.right - 1, q.top, q.right, q.bottom, bottomRight);
  };
  ring(r, p.edgeLight, p.edgeDarkShadow);
  ring(r.shrunk(1), p.edgeHighlight, p.edgeShadow);
}

// The information sign: a white "i" on a blue disc.
void drawInformationIcon(cairo_t* cr, int left, int top) {
  double cx = left + kIconSize / 2.0;
  double cy = top + kIconSize / 2.0;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_arc(cr, cx, cy, kIconSize / 2.0 - 1, 0, 2 * G_PI);
  cairo_set_source_rgb(cr, 0.10, 0.38, 0.80);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.05, 0.20, 0.50);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_arc(cr, cx, top + 9.5, 2.5, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_rectangle(cr, cx - 2.5, top + 14, 5, 11);
  cairo_fill(cr);
  cairo_restore(cr);
}

struct TextStyle {
  bool bold = false;
  bool centred = false;   // horizontally and vertically
  bool ellipsis = false;  // cut the last line that fits with "..."
  bool underline = false;
  Rgb color;
};

// Word-wrapped text clipped to `r`, on a transparent background.
void drawText(cairo_t* cr, const ScreenRect& r, const std::string& text, const TextStyle& style) {
  if (r.width() <= 0 || r.height() <= 0 || text.empty()) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, kFontPixels * PANGO_SCALE);
  if (style.bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);

  pango_layout_set_width(layout, r.width() * PANGO_SCALE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  if (style.centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  if (style.ellipsis) {
    pango_layout_set_height(layout, r.height() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  if (style.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  // Texts from outside may be malformed; Pango wants valid UTF-8.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  pango_layout_set_text(layout, valid, -1);
  g_free(valid);

  int y = r.top;
  if (style.centred) {
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    y = r.top + (r.height() - h) / 2;
  }
  cairo_save(cr);
  cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
  cairo_clip(cr);
  setColor(cr, style.color);
  cairo_move_to(cr, r.left, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace

void FillGradient(cairo_t* cr, const ScreenRect& rect, Rgb first, Rgb second, bool vertical) {
  auto channel = [](int v) { return std::clamp(v, 0, 255); };
  const int a[3] = {channel(first.r), channel(first.g), channel(first.b)};
  const int d[3] = {channel(second.r) - a[0], channel(second.g) - a[1], channel(second.b) - a[2]};
  int extent = vertical ? rect.height() : rect.width();
  int n = std::max({std::abs(d[0]), std::abs(d[1]), std::abs(d[2])});
  n = std::min(n, extent);
  if (n <= 0) return;
  // Band edges and colours in exact integer arithmetic: trunc(i * extent / n) and
  // trunc(a + i * d / n) (never negative, so division rounds the same way), so the last band
  // always ends at the far edge instead of a float sum falling just short of it.
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  for (int i = 0; i < n; ++i) {
    int from = static_cast<int>(static_cast<int64_t>(i) * extent / n);
    int to = static_cast<int>(static_cast<int64_t>(i + 1) * extent / n);
    Rgb c{(a[0] * n + i * d[0]) / n, (a[1] * n + i * d[1]) / n, (a[2] * n + i * d[2]) / n};
    if (vertical)
      fillRect(cr, rect.left, rect.top + from, rect.right, rect.top + to, c);
    else
      fillRect(cr, rect.left + from, rect.top, rect.left + to, rect.bottom, c);
  }
  cairo_restore(cr);
}

ScreenRect LinkRectFor(int width, int height) {
  ScreenRect r = ScreenRect{0, 0, width, height}.shrunk(3);
  return {r.left + 17, r.bottom - 24, r.right - 6, r.bottom - 9};
}

ScreenRect PaintNotifier(cairo_t* cr, const PaintInput& in) {
  const Palette& p = in.palette;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  fillRect(cr, 0, 0, in.width, in.height, p.face);

  ScreenRect r = ScreenRect{0, 0, in.width, in.height}.shrunk(3);
  if (in.bitsPerPixel > 15)
    FillGradient(cr, r, p.gradientTop, p.gradientBottom, true);
  else
    fillRect(cr, r.left, r.top, r.right, r.bottom, Rgb{255, 255, 255});
  drawRaisedEdge(cr, r, p);
  drawInformationIcon(cr, kIconLeft, kIconTop);

  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  TextStyle title;
  title.bold = true;
  title.color = p.text;
  drawText(cr, {r.left + 60, r.top + 22, r.right - 3, r.top + 42}, kTitle, title);

  TextStyle caption;
  caption.color = p.text;
  drawText(cr, {r.left + 17, r.top + 52, r.right - 6, r.bottom - 24}, in.caption, caption);

  ScreenRect link = LinkRectFor(in.width, in.height);
  TextStyle linkStyle;
  linkStyle.centred = true;
  linkStyle.ellipsis = true;
  linkStyle.underline = in.hovered;
  linkStyle.color = in.hovered ? p.linkHovered : p.link;
  drawText(cr, link, kLinkText, linkStyle);
  cairo_restore(cr);
  return link;
}

}  // namespace notifier

}  // namespace kwoupgrade
