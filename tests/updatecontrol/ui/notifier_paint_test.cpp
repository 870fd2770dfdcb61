// The notifier's painting, checked pixel by pixel on a cairo image surface.
#include "updatecontrol/ui/notifier_paint.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kwoupgrade::notifier {
// Colours in failure messages as (r,g,b).
void PrintTo(const Rgb& c, std::ostream* os) { *os << "(" << c.r << "," << c.g << "," << c.b << ")"; }
}  // namespace kwoupgrade::notifier

namespace kwoupgrade::test {

namespace {

using notifier::Rgb;
using notifier::ScreenRect;

struct Image {
  cairo_surface_t* surface;
  cairo_t* cr;
  Image(int w, int h, Rgb fill) : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), cr(cairo_create(surface)) {
    cairo_set_source_rgb(cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0);
    cairo_paint(cr);
  }
  ~Image() {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  Rgb at(int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  int count(const ScreenRect& r, const std::function<bool(Rgb)>& pred) {
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += pred(at(x, y)) ? 1 : 0;
    return n;
  }
};

constexpr Rgb kMagenta{255, 0, 255};

TEST(NotifierGradient, BandsFollowTheChannelArithmetic) {
  struct Probe {
    int x, y;
    Rgb expected;
  };
  struct Case {
    const char* name;
    ScreenRect rect;
    Rgb first, second;
    bool vertical;
    std::vector<Probe> probes;
  } cases[] = {
      // 40 bands (largest difference) of 2.5 rows: [0,2) [2,5) [5,7) ... [97,100).
      {"fractional band height", {0, 0, 4, 100}, {0, 0, 0}, {10, 20, 40}, true,
       {{0, 0, {0, 0, 0}}, {3, 1, {0, 0, 0}}, {0, 2, {0, 0, 1}}, {0, 4, {0, 0, 1}}, {0, 5, {0, 1, 2}},
        {0, 97, {9, 19, 39}}, {3, 99, {9, 19, 39}}}},
      // A falling channel is truncated after the sum: 240 - 0.25 gives 239.
      {"falling channel", {0, 0, 2, 40}, {240, 100, 0}, {230, 100, 40}, true,
       {{0, 0, {240, 100, 0}}, {0, 1, {239, 100, 1}}, {0, 4, {239, 100, 4}}, {0, 5, {238, 100, 5}},
        {1, 39, {230, 100, 39}}}},
      // More colour steps than rows: one band per row, and the last band stops short of the second colour.
      {"bands limited to the height", {0, 0, 2, 10}, {0, 0, 0}, {255, 255, 255}, true,
       {{0, 1, {25, 25, 25}}, {0, 3, {76, 76, 76}}, {1, 9, {229, 229, 229}}}},
      {"horizontal", {0, 0, 16, 2}, {0, 0, 0}, {0, 0, 8}, false,
       {{0, 0, {0, 0, 0}}, {2, 1, {0, 0, 1}}, {3, 0, {0, 0, 1}}, {15, 1, {0, 0, 7}}}},
      // The notifier's own colours over 100 rows: 89 bands of 100/89 rows; the last row is painted too.
      {"notifier colours", {0, 0, 2, 100}, {166, 202, 240}, {255, 255, 255}, true,
       {{0, 0, {166, 202, 240}}, {0, 50, {211, 228, 247}}, {1, 99, {254, 254, 254}}}},
      {"offset rectangle", {5, 10, 7, 50}, {0, 0, 0}, {0, 40, 0}, true,
       {{4, 10, kMagenta}, {5, 9, kMagenta}, {5, 10, {0, 0, 0}}, {6, 49, {0, 39, 0}}, {7, 20, kMagenta}, {5, 50, kMagenta}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(20, 110, kMagenta);
    notifier::FillGradient(img.cr, c.rect, c.first, c.second, c.vertical);
    for (const Probe& p : c.probes) EXPECT_EQ(img.at(p.x, p.y), p.expected) << "at " << p.x << "," << p.y;
    // Every pixel of the rectangle is painted.
    EXPECT_EQ(img.count(c.rect, [](Rgb px) { return px == kMagenta; }), 0);
  }
}

TEST(NotifierGradient, EqualColoursDrawNothing) {
  Image img(10, 10, kMagenta);
  notifier::FillGradient(img.cr, {0, 0, 10, 10}, {1, 2, 3}, {1, 2, 3}, true);
  EXPECT_EQ(img.count({0, 0, 10, 10}, [](Rgb px) { return px == kMagenta; }), 100);
}

class NotifierPaint : public ::testing::Test {
 protected:
  static constexpr int kW = 240, kH = 130;
  // R = (3, 3, 237, 127): 124 rows for 89 bands.
  static constexpr ScreenRect kTitle{63, 25, 234, 45};
  static constexpr ScreenRect kCaption{20, 55, 231, 103};
  static constexpr ScreenRect kLink{20, 103, 231, 118};

  notifier::PaintInput input(const std::string& caption, bool hovered = false, int bits = 24) {
    notifier::PaintInput in;
    in.width = kW;
    in.height = kH;
    in.caption = caption;
    in.hovered = hovered;
    in.bitsPerPixel = bits;
    return in;
  }
  static bool dark(Rgb c) { return c.r < 100 && c.g < 100 && c.b < 100; }
  static bool blue(Rgb c) { return c.r < 100 && c.g < 100 && c.b > 200; }
  static bool red(Rgb c) { return c.r > 200 && c.g < 100 && c.b < 100; }
};

TEST_F(NotifierPaint, FrameEdgeAndGradient) {
  Image img(kW, kH, kMagenta);
  notifier::Palette p;
  ScreenRect link = notifier::PaintNotifier(img.cr, input("发现新版本，点击升级."));
  EXPECT_EQ(link, kLink);
  EXPECT_EQ(link, notifier::LinkRectFor(kW, kH));
  EXPECT_EQ(img.at(0, 0), p.face);
  EXPECT_EQ(img.at(2, 60), p.face);
  EXPECT_EQ(img.at(239, 129), p.face);
  // Raised edge: two pixels inside R.
  EXPECT_EQ(img.at(3, 60), p.edgeLight);
  EXPECT_EQ(img.at(4, 60), p.edgeHighlight);
  EXPECT_EQ(img.at(120, 3), p.edgeLight);
  EXPECT_EQ(img.at(236, 60), p.edgeDarkShadow);
  EXPECT_EQ(img.at(235, 60), p.edgeShadow);
  EXPECT_EQ(img.at(120, 126), p.edgeDarkShadow);
  // Gradient: row 10 is row 7 of R, in band 5 ([trunc(5*124/89), trunc(6*124/89)) = [6, 8)).
  EXPECT_EQ(img.at(230, 10), (Rgb{171, 204, 240}));
  // Row 126 - 2 = 123 of the image is row 120 of R, band 86: (252, 253, 254).
  EXPECT_EQ(img.at(232, 123), (Rgb{252, 253, 254}));
}

TEST_F(NotifierPaint, FewColoursGetAWhiteBackground) {
  Image img(kW, kH, kMagenta);
  notifier::PaintNotifier(img.cr, input("", false, 15));
  EXPECT_EQ(img.at(230, 10), (Rgb{255, 255, 255}));
  EXPECT_EQ(img.at(232, 123), (Rgb{255, 255, 255}));
  EXPECT_EQ(img.at(3, 60), notifier::Palette().edgeLight);
}

TEST_F(NotifierPaint, TextsGoInTheirRectangles) {
  Image with(kW, kH, kMagenta);
  notifier::PaintNotifier(with.cr, input("发现新版本，点击升级."));
  Image without(kW, kH, kMagenta);
  notifier::PaintNotifier(without.cr, input(""));
  EXPECT_GT(with.count(kTitle, dark), 0);
  EXPECT_GT(with.count(kCaption, dark), 0);
  EXPECT_EQ(without.count(kCaption, dark), 0);
  // The information icon.
  EXPECT_GT(with.count({17, 17, 49, 49}, [](Rgb c) { return c.b > 150 && c.r < 80; }), 100);
  // Nothing outside the text rectangles between the title and the link is dark.
  EXPECT_EQ(with.count({5, 50, 20, 103}, dark), 0);
}

TEST_F(NotifierPaint, LinkTakesTheHoveredColourWhileHovered) {
  Image normal(kW, kH, kMagenta);
  notifier::PaintNotifier(normal.cr, input("x"));
  Image hovered(kW, kH, kMagenta);
  notifier::PaintNotifier(hovered.cr, input("x", true));
  EXPECT_GT(normal.count(kLink, blue), 0);
  EXPECT_EQ(normal.count(kLink, red), 0);
  EXPECT_GT(hovered.count(kLink, red), 0);
  EXPECT_EQ(hovered.count(kLink, blue), 0);
  // Centred: as much ink left of the middle as right of it, give or take a glyph.
  int left = hovered.count({kLink.left, kLink.top, 125, kLink.bottom}, red);
  int right = hovered.count({125, kLink.top, kLink.right, kLink.bottom}, red);
  EXPECT_NEAR(left, right, (left + right) / 4);
}

}  // namespace

}  // namespace kwoupgrade::test
