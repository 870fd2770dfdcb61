// The demo portal's games (demo/portal/flash_swf/) are whole games in one file each: copied out
// to the disk, as "#Download" copies them, and opened from the list page in a tab with a
// browser's defaults, they play there with no portal behind them.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "plumo_fixture.h"

namespace plumo::test {
namespace {

struct DemoGame {
  const char* file;
  const char* title;
  const char* play;  // "watch": it moves by itself; "click": a click on a tile shows it picked
};

void PrintTo(const DemoGame& g, std::ostream* os) { *os << g.file; }

class DemoGames : public PlumoTest, public ::testing::WithParamInterface<DemoGame> {
 protected:
  // The pixels of the active tab's view on the screen.
  std::string viewPixels() {
    std::istringstream v(state()["view"]);
    int x = 0, y = 0, w = 0, h = 0;
    v >> x >> y >> w >> h;
    if (w <= 0 || h <= 0) return {};
    std::string png = temp_->path() + "view.png";
    if (!snapshot(png)) return {};
    GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (!shot) return {};
    std::string pixels;
    int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* data = gdk_pixbuf_get_pixels(shot);
    for (int row = y; row < y + h && row < gdk_pixbuf_get_height(shot); ++row)
      pixels.append(reinterpret_cast<const char*>(data + row * stride + x * channels),
                    static_cast<std::size_t>(std::min(w, gdk_pixbuf_get_width(shot) - x) * channels));
    g_object_unref(shot);
    return pixels;
  }
};

TEST_P(DemoGames, PlaysFromTheDiskWithoutThePortal) {
  const DemoGame game = GetParam();
  std::string downloads = temp_->path() + "downloads/";
  std::filesystem::create_directories(downloads);
  std::filesystem::copy_file(std::string(KWO_SOURCE_DIR) + "/demo/portal/flash_swf/" + game.file, downloads + game.file);
  // The list page opens the copy as its local games list does (the address made by script, so
  // that it is not written in the page).
  std::string path = "file://" + downloads + game.file;
  std::size_t half = path.size() / 2;
  writeProgramFile("leftview/leftbak.html",
                   "<html><body>list<script>setTimeout(function () { location.href = '" + path.substr(0, half) +
                       "' + '" + path.substr(half) + "'; }, 300);</script></body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab1.caption", game.title));
  ASSERT_TRUE(waitStateValue("active", "1"));

  std::string before;
  for (int i = 0; i < 50 && before.empty(); ++i) {
    before = viewPixels();
    if (before.empty()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_FALSE(before.empty()) << "the tab's view is not on the screen";
  if (std::string(game.play) == "click") {
    std::istringstream v(state()["view"]);
    int x = 0, y = 0, w = 0, h = 0;
    v >> x >> y >> w >> h;
    // The middle of the board is a tile.
    xdotool({"mousemove", std::to_string(x + w / 2 - 26), std::to_string(y + h / 2), "click", "1"});
  }
  bool changed = false;
  for (int i = 0; i < 50 && !changed; ++i) {
    std::this_thread::sleep_for(100ms);
    std::string now = viewPixels();
    changed = !now.empty() && now != before;
  }
  EXPECT_TRUE(changed) << "nothing moved in " << game.file;
  // Everything it needs is in the file: it names nothing to load from anywhere.
  std::string text = testsupport::readFile(downloads + game.file);
  for (const char* loads : {"src=", "href=", "url(", "@import", "fetch(", "XMLHttpRequest", "http:", "https:"})
    EXPECT_EQ(text.find(loads), std::string::npos) << game.file << " loads something: " << loads;
}

INSTANTIATE_TEST_SUITE_P(Portal, DemoGames,
                         ::testing::Values(DemoGame{"snake.html", "贪吃蛇", "watch"},
                                           DemoGame{"tetris.html", "俄罗斯方块", "watch"},
                                           DemoGame{"llk.html", "连连看", "click"}),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace plumo::test
