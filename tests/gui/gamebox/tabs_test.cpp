// Game tabs: new windows of pages open as tabs, captions from titles, closing tabs, what a
// page declares about its game, the tab's last http address, and the list pane's links.
#include <sstream>

#include "gamebox/core/title_cut.h"
#include "plumo_fixture.h"

namespace plumo::test {
namespace {

class Tabs : public PlumoTest {
 protected:
  std::string page(const std::string& title, const std::string& body) {
    return "<html><head><meta charset='utf-8'><title>" + title + "</title></head><body>" + body + "</body></html>";
  }
};

TEST(TitleCut, KeepsAtMostThirtyCodePageBytes) {
  struct Case {
    std::string title, caption;
  } cases[] = {
      {"short", "short"},
      {std::string(30, 'a'), std::string(30, 'a')},                    // exactly 30: whole
      {std::string(31, 'a'), std::string(30, 'a') + "..."},
      {"游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏", "游戏游戏游戏游戏游戏游戏游戏游...", },  // 40 bytes -> 30
      {"A游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏", "A游戏游戏游戏游戏游戏游戏游戏...", },  // never half a character: 29
      {"游戏游戏游戏游戏游戏游戏游戏游", "游戏游戏游戏游戏游戏游戏游戏游"},  // 30 bytes of two-byte characters
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(plumo::CutTitle(c.title), c.caption) << c.title;
}

TEST_F(Tabs, PageTitleBecomesTheCaptionCutAtThirtyBytes) {
  writeSite("box/index.html", page("游戏游戏游戏游戏游戏游戏游戏游戏游戏游戏", "home"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  EXPECT_TRUE(waitStateValue("tab0.caption", "游戏游戏游戏游戏游戏游戏游戏游..."));
}

struct OpenerCase {
  const char* name;
  const char* where;  // which page asks for the new window
};

void PrintTo(const OpenerCase& c, std::ostream* os) { *os << c.name; }

class NewWindows : public Tabs, public ::testing::WithParamInterface<OpenerCase> {};

TEST_P(NewWindows, OpenInAFurtherActiveTab) {
  std::string opener = "<script>window.open('" + http_->url("/games/popup.html") + "');</script>";
  std::string where = GetParam().where;
  if (where == "tab") writeSite("box/index.html", page("Home", opener));
  if (where == "login") writeSite("box/login.html", page("Login", opener));
  if (where == "top") writeProgramFile("leftview/top.html", page("Top", opener));
  // The page in the new tab asks for yet another window through a link with a new-window target.
  writeSite("games/popup.html",
            page("Popup Game", "<a id='next' target='_blank' href='/games/third.html'>next</a>"
                               "<script>document.getElementById('next').click();</script>"));
  writeSite("games/third.html", page("Third Game", "third"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  State s;
  ASSERT_TRUE(waitState([](const State& st) { return st.count("tab2.caption") && st.at("tab2.caption") == "Third Game"; },
                        30s, &s))
      << "tabs=" << s["tabs"];
  EXPECT_TRUE(waitStateValue("tab1.caption", "Popup Game"));
  s = state();
  EXPECT_EQ(s["tabs"], "3");
  EXPECT_EQ(s["active"], "2");
  EXPECT_EQ(s["tab1.current"], http_->url("/games/popup.html"));
  EXPECT_EQ(s["tab2.current"], http_->url("/games/third.html"));
}

INSTANTIATE_TEST_SUITE_P(Openers, NewWindows,
                         ::testing::Values(OpenerCase{"GameTab", "tab"}, OpenerCase{"LoginPane", "login"},
                                           OpenerCase{"TopBar", "top"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Tabs, ClosingAGameTabReportsItsLastHttpAddressAndTheFirstTabStays) {
  writeSite("box/index.html", page("Home", "<script>window.open('/games/one.html');</script>"));
  // The game page moves on by itself; the tab's last http address is the second page.
  writeSite("games/one.html", page("One", "<script>setTimeout(function(){location.href='/games/two.html';}, 50);</script>"));
  writeSite("games/two.html", page("Two", "two"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab1.caption", "Two"));
  ASSERT_TRUE(waitState([](const State& s) { return s.count("tab1.close") > 0; }));
  std::string two = http_->url("/games/two.html");
  EXPECT_EQ(udp_->withEvent("show_begin").size(), 6u);  // home, one, two: two datagrams each

  clickAt(state()["tab1.close"]);
  ASSERT_TRUE(waitStateValue("tabs", "1"));
  auto ends = datagrams(100, 1000ms), showEnd = udp_->withEvent("show_end");
  ASSERT_EQ(showEnd.size(), 2u);
  for (const auto& r : showEnd) EXPECT_EQ(recordFields(r)[2], two);

  clickAt(state()["tab0.close"]);  // refused, without a message
  EXPECT_FALSE(waitState([](const State& s) { return s.at("tabs") != "1"; }, 800ms));
  EXPECT_EQ(udp_->withEvent("show_end").size(), 2u);
  EXPECT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(state()["tab0.caption"], "Home");
}

TEST_F(Tabs, GameRecordComesFromThePageVariables) {
  // n and f, then a page without either, then one with n alone.
  writeSite("box/index.html",
            page("Game", "<script>var n = '连连看'; var f = 'llk.swf';"
                         "setTimeout(function(){location.href='/games/plain.html';}, 400);</script>"));
  writeSite("games/plain.html", page("Plain", "<script>setTimeout(function(){location.href='/games/nonly.html';}, 400);</script>"));
  writeSite("games/nonly.html", page("N only", "<script>var n = 'Only N';</script>"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  std::string home = http_->url("/box/");

  ASSERT_TRUE(waitStateValue("tab0.item.txt", "连连看"));
  State s = state();
  EXPECT_EQ(s["tab0.item.swf"], "llk.swf");
  EXPECT_EQ(s["tab0.item.url"], home);

  ASSERT_TRUE(waitStateValue("tab0.caption", "Plain"));
  ASSERT_TRUE(waitStateValue("tab0.loaded", "2"));
  s = state();
  EXPECT_EQ(s["tab0.item.txt"], "连连看");  // no n: the record stays as it was
  EXPECT_EQ(s["tab0.item.swf"], "llk.swf");
  EXPECT_EQ(s["tab0.item.url"], home);

  ASSERT_TRUE(waitStateValue("tab0.item.txt", "Only N"));
  s = state();
  EXPECT_EQ(s["tab0.item.swf"], "llk.swf");  // no f: the rest stays
  EXPECT_EQ(s["tab0.item.url"], home);
}

TEST_F(Tabs, FrameNavigationMovesTheCurrentAddress) {
  writeSite("box/index.html", page("Framed", "<iframe src='/games/frame.html'></iframe>"));
  writeSite("games/frame.html", page("Frame", "frame"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  EXPECT_TRUE(waitStateValue("tab0.current", http_->url("/games/frame.html")));
  datagrams(4);
  EXPECT_EQ(udp_->withEvent("show_begin").size(), 4u);
}

TEST_F(Tabs, ListPaneLinksOpenInTabsUnlessTheListNamesThem) {
  std::string port = std::to_string(http_->port());
  // The first address is put together by the script, so it is not written in the page: it
  // opens a tab. The second is written in the page: the pane itself goes there.
  writeProgramFile("leftview/leftbak.html",
                   "<html><body>list<script>"
                   "setTimeout(function(){ location.href = 'http://127.0.0.1:' + '" + port + "' + '/games/' + 'fromlist.html'; }, 100);"
                   "setTimeout(function(){ location.href = '" + http_->url("/games/inlist.html") + "'; }, 900);"
                   "</script></body></html>");
  writeSite("games/fromlist.html", page("From List", "game"));
  writeSite("games/inlist.html", page("In List", "in the pane"));
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab1.caption", "From List"));
  EXPECT_EQ(state()["active"], "1");
  // The pane went to the written address itself: the server saw it, and no tab was opened.
  ASSERT_TRUE(waitState([&](const State&) {
    auto r = http_->requests();
    return std::find(r.begin(), r.end(), "/games/inlist.html") != r.end();
  }));
  EXPECT_FALSE(waitState([](const State& s) { return s.at("tabs") != "2"; }, 800ms));
}

}  // namespace
}  // namespace plumo::test
