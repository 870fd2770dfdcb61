// What a tab's page declares about its game is read in one go, so the name, the file and the
// address always belong together; and a tab's caption before its page has a title.
#include "plumo_fixture.h"

namespace plumo::test {
namespace {

class TabRecord : public PlumoTest {};

// A portal page that moves on to another game in place (another address, another file) the
// moment its game's name has been read: the record keeps the game that was read, whole.
TEST_F(TabRecord, NameFileAndAddressComeFromOneReading) {
  writeSite("box/index.html",
            "<html><head><meta charset='utf-8'><title>Game</title></head><body><script>\n"
            "var f = 'first.swf', current = '第一个游戏';\n"
            "Object.defineProperty(window, 'n', { configurable: true, get: function () {\n"
            "  var name = current;\n"
            "  Promise.resolve().then(function () {\n"
            "    history.replaceState(null, '', '/games/second.html'); f = 'second.swf'; current = '第二个游戏';\n"
            "  });\n"
            "  return name;\n"
            "} });\n"
            "</script></body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab0.item.txt", "第一个游戏"));
  State s = state();
  EXPECT_EQ(s["tab0.item.swf"], "first.swf");
  EXPECT_EQ(s["tab0.item.url"], http_->url("/box/"));
}

// "加载中 " and the number of tabs, until the page gives a title; a page without one keeps it.
TEST_F(TabRecord, UntitledPagesKeepTheInterimCaption) {
  writeSite("box/index.html",
            "<html><head><title>Home</title></head><body><script>"
            "window.open('/games/untitled.html'); setTimeout(function () { window.open('/games/untitled.html'); }, 300);"
            "</script></body></html>");
  writeSite("games/untitled.html", "<html><body>no title here</body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tabs", "3"));
  ASSERT_TRUE(waitStateValue("tab2.loaded", "1"));
  ASSERT_TRUE(waitStateValue("tab1.loaded", "1"));
  State s = state();
  EXPECT_EQ(s["tab0.caption"], "Home");
  EXPECT_EQ(s["tab1.caption"], "加载中 2");
  EXPECT_EQ(s["tab2.caption"], "加载中 3");
}

}  // namespace
}  // namespace plumo::test
