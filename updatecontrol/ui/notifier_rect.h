// Rectangles of the notifier window and of the screen, with exclusive right and bottom edges,
// so that width() = right - left as in the window geometry the placement rules are stated in.
#pragma once

namespace kwoupgrade {

namespace notifier {

struct ScreenRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  ScreenRect shrunk(int d) const { return {left + d, top + d, right - d, bottom - d}; }
  bool operator==(const ScreenRect&) const = default;
};

}  // namespace notifier

}  // namespace kwoupgrade
