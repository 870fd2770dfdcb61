// The top bar's page commands and the game lists' removal links, on the real program: the
// shipped top page's buttons clicked on the screen, the same commands navigated to by the page's
// script, the list files on disk, what the pages were told and the message boxes shown.
#include <arpa/inet.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plumo_fixture.h"

namespace plumo::test {
namespace {

using testsupport::readFile;

// A game page and its Flash file as a real portal serves them: cacheable, unlike the test
// portal's pages (WebKit keeps no data of a no-store response). "/flash_swf/..." gets FLASH,
// every other path PAGE; on 127.0.0.1 until destroyed.
class GameServer {
 public:
  GameServer(std::string page, std::string flash) : page_(std::move(page)), flash_(std::move(flash)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd_, 8) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~GameServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void run() {
    for (int served = 0; !stop_ && served < 50;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++served;
      char buf[4096];
      timeval tv{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, n);
      }
      bool isFlash = request.find(" /flash_swf/") != std::string::npos;
      const std::string& body = isFlash ? flash_ : page_;
      std::string reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                          (isFlash ? "application/x-shockwave-flash" : "text/html; charset=utf-8") +
                          "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nCache-Control: max-age=3600\r\nConnection: close\r\n\r\n" + body;
      ssize_t ignored = ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      (void)ignored;
      ::close(c);
    }
  }
  std::string page_, flash_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

const char kEmptyFavourites[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamefavorites>\n</gamefavorites>\n";
const char kEmptyLocal[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamelocal>\n</gamelocal>\n";

class Commands : public PlumoTest {
 protected:
  void SetUp() override {
    PlumoTest::SetUp();
    writeProgramFile("leftview/gamefavorites.xml", kEmptyFavourites);
    writeProgramFile("leftview/gamelocal.xml", kEmptyLocal);
    shippedTop_ = readFile(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview/top.html");
  }

  // Points the home page and the Flash folder at GAME's server, starts plumo and waits until the
  // first tab has read its game record.
  void startOnGame(const GameServer& game, const std::string& recordKey, const std::string& recordValue) {
    std::string conf = readFile(programDir_ + "plumo.conf");
    conf.insert(conf.find("[portal]\n") + 9,
                "home=" + game.url("/box/") + "\nflash=" + game.url("/flash_swf/") + "\n");
    writeProgramFile("plumo.conf", conf);
    startPlumo();
    ASSERT_TRUE(waitStarted());
    ASSERT_TRUE(waitStateValue(recordKey, recordValue));
  }

  // Waits until the URL cache's index names NAME: the page has loaded it and the cache took it.
  bool waitUntilIndexed(const std::string& name) {
    for (int i = 0; i < 100; ++i) {
      if (readFile(temp_->path() + "home/.cache/plumo/index").find(name) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The shipped top page, with two additions for the test: downshow reports its argument to the
  // portal server ("/downshow?<name>"), and the page navigates itself to the command that the
  // test writes into the site's "cmd.txt" ("<number> <fragment>", a new number each time).
  void useScriptableTop() {
    std::string top = shippedTop_;
    std::string beacon =
        "function downshow(name) {\n  new Image().src = '" + http_->url("/downshow?") + "' + name;\n";
    auto at = top.find("function downshow(name) {\n");
    ASSERT_NE(at, std::string::npos);
    top.replace(at, std::strlen("function downshow(name) {\n"), beacon);
    std::string driver =
        "<script>\nvar lastCmd = '';\nsetInterval(function () {\n  var r = new XMLHttpRequest();\n"
        "  r.open('GET', '" + http_->url("/cmd.txt") + "?t=' + Date.now(), true);\n"
        "  r.onload = function () {\n    var t = r.status == 200 ? r.responseText : '';\n"
        "    if (t && t != lastCmd) { lastCmd = t; location.href = 'top.html' + t.substring(t.indexOf(' ') + 1); }\n"
        "  };\n  r.send();\n}, 150);\n</script>\n</body>";
    top.replace(top.rfind("</body>"), 7, driver);
    writeProgramFile("leftview/top.html", top);
  }
  void navigateTop(const std::string& fragment) {
    writeSite("cmd.txt", std::to_string(++commandNo_) + " " + fragment);
  }

  // Clicks the top page's visible button INDEX (0 刷新, 1 收藏, 2 下载, 3 收起/展开左栏, 4 老板键),
  // found on a picture of the screen by its border colour along the middle of the top pane.
  void clickTopButton(int index) {
    State s = state();
    std::istringstream top(s["top"]);
    int x = 0, y = 0, w = 0, h = 0;
    top >> x >> y >> w >> h;
    ASSERT_GT(w, 0) << "top pane not on the screen";
    std::string png = temp_->path() + "screen.png";
    int rowY = y + h / 2;
    std::vector<int> edges;
    // The page may not be painted yet: look again until its buttons show.
    for (int attempt = 0; attempt < 50 && edges.size() < std::size_t(index + 1); ++attempt) {
      if (attempt) std::this_thread::sleep_for(200ms);
      edges.clear();
      ASSERT_TRUE(snapshot(png));
      GdkPixbuf* shot = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
      ASSERT_NE(shot, nullptr);
      const guchar* pixels = gdk_pixbuf_get_pixels(shot);
      int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
      auto is = [&](int px, int rgb) {
        const guchar* p = pixels + rowY * stride + px * channels;
        return std::abs(p[0] - (rgb >> 16)) < 4 && std::abs(p[1] - ((rgb >> 8) & 0xff)) < 4 &&
               std::abs(p[2] - (rgb & 0xff)) < 4;
      };
      // A button's left edge: its border with the plain or hovered inside right after it.
      for (int px = x; px + 1 < x + w && px + 1 < gdk_pixbuf_get_width(shot); ++px)
        if (is(px, 0xb7cbe3) && (is(px + 1, 0xffffff) || is(px + 1, 0xe4eef9))) edges.push_back(px);
      g_object_unref(shot);
    }
    ASSERT_GE(edges.size(), std::size_t(index + 1)) << "buttons not found";
    int cx = edges[index] + 5;  // inside the button, before its text
    // The page has to see the pointer arrive before the press.
    xdotool({"mousemove", std::to_string(cx), std::to_string(rowY)});
    std::this_thread::sleep_for(300ms);
    xdotool({"mousemove", std::to_string(cx + 1), std::to_string(rowY)});
    std::this_thread::sleep_for(300ms);
    xdotool({"click", "1"});
  }

  // Waits for the message box with TEXT and closes it with Return.
  void closeMessageBox(const std::string& text) {
    ASSERT_TRUE(waitState([&](const State& st) {
      return st.count("message.open") && st.at("message.open") == "1" && st.at("message") == text;
    })) << "no message box " << text << "; last: " << state()["message"];
    std::string id = xdotool({"search", "--sync", "--onlyvisible", "--name", "^(系统提示|plumo)$"});
    std::istringstream ids(id);
    std::string first;
    ids >> first;
    ASSERT_FALSE(first.empty());
    xdotool({"windowfocus", "--sync", first});
    pressKeys({"Return"});
    EXPECT_TRUE(waitStateValue("message.open", "0", 10s));
  }

  // Opens a game page in the first tab and waits until its record is read.
  void openGame(const std::string& body, const std::string& expectTxt) {
    writeSite("box/index.html", "<html><head><meta charset='utf-8'><title>Game</title></head><body>" + body +
                                    "</body></html>");
    startPlumo();
    ASSERT_TRUE(waitStarted());
    ASSERT_TRUE(waitStateValue("tab0.item.txt", expectTxt)) << state()["tab0.item.txt"];
  }

  std::vector<std::string> downshows() {
    std::vector<std::string> out;
    for (const auto& r : http_->requests())
      if (r.rfind("/downshow?", 0) == 0) out.push_back(r.substr(10));
    return out;
  }

  // The shipped list page, with get_xml reporting each call to the portal server
  // ("/get_xml?<file>&..."), EXTRA (script) at its end, and navigating itself to what the test
  // writes into the site's "left.txt" ("<number> <fragment>"), as its removal links do.
  void useScriptableLeft(const std::string& extra) {
    std::string left = readFile(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview/leftbak.html");
    const std::string head = "function get_xml(file, listName) {\n";
    auto at = left.find(head);
    ASSERT_NE(at, std::string::npos);
    left.insert(at + head.size(), "  new Image().src = '" + http_->url("/get_xml?") + "' + file + '&' + Date.now();\n");
    left.replace(left.rfind("</body>"), 7,
                 "<script>\n" + extra + "\nvar lastCmd = '';\nsetInterval(function () {\n"
                 "  var r = new XMLHttpRequest();\n"
                 "  r.open('GET', '" + http_->url("/left.txt") + "?t=' + Date.now(), true);\n"
                 "  r.onload = function () {\n    var t = r.status == 200 ? r.responseText : '';\n"
                 "    if (t && t != lastCmd) { lastCmd = t; location.href = 'leftbak.html' + t.substring(t.indexOf(' ') + 1); }\n"
                 "  };\n  r.send();\n}, 150);\n</script>\n</body>");
    writeProgramFile("leftview/leftbak.html", left);
  }

  std::string shippedTop_;
  int commandNo_ = 0;
};

const char kGameScript[] = "<script>var n = '星际 \"Star\" </scr' + 'ipt> game'; var f = 'star.swf';</script>";
const char kGameName[] = "星际 \"Star\" </script> game";

TEST_F(Commands, CollectByClickSavesTheGameAndTellsTheListPage) {
  // The list page reports what set_xml receives to the portal server.
  std::string left = readFile(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview/leftbak.html");
  const std::string head = "function set_xml(file, listName, txt, url) {\n";
  auto at = left.find(head);
  ASSERT_NE(at, std::string::npos);
  left.insert(at + head.size(), "  new Image().src = '" + http_->url("/set_xml?") +
                                    "' + encodeURIComponent(file + '|' + listName + '|' + txt + '|' + url);\n");
  writeProgramFile("leftview/leftbak.html", left);
  openGame(kGameScript, kGameName);
  clickTopButton(1);
  closeMessageBox("保存成功！");
  std::vector<std::string> told;
  for (int i = 0; i < 50 && told.empty(); ++i) {
    for (const auto& r : http_->requests()) {
      if (r.rfind("/set_xml?", 0) != 0) continue;
      char* text = g_uri_unescape_string(r.substr(9).c_str(), nullptr);
      if (text) told.push_back(text);
      g_free(text);
    }
    if (told.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(told, (std::vector<std::string>{std::string("gamefavorites.xml|gamefavorites|") + kGameName + "|" +
                                             http_->url("/box/")}));
  std::string saved = readFile(programDir_ + "leftview/gamefavorites.xml");
  EXPECT_NE(saved.find("txt=\"星际 &quot;Star&quot; &lt;/script&gt; game\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("url=\"" + http_->url("/box/") + "\""), std::string::npos) << saved;
  // Saved again: still one item.
  clickTopButton(1);
  closeMessageBox("保存成功！");
  std::string again = readFile(programDir_ + "leftview/gamefavorites.xml");
  EXPECT_EQ(again, saved);
}

TEST_F(Commands, CollectWithoutAGameNameRefusesAndChangesNoFile) {
  useScriptableTop();
  openGame("<script>var f = 'star.swf';</script>", "");
  navigateTop("#Collect");
  closeMessageBox("不能保存当前网页！稍后再试！");
  EXPECT_EQ(readFile(programDir_ + "leftview/gamefavorites.xml"), kEmptyFavourites);
  navigateTop("#Download");
  closeMessageBox("不能下载！稍后再试！");
  EXPECT_EQ(readFile(programDir_ + "leftview/gamelocal.xml"), kEmptyLocal);
}

TEST_F(Commands, RetractTwiceByScriptCollapsesThenRestoresAndAsksForOpenBothTimes) {
  useScriptableTop();
  openGame("", "");
  ASSERT_TRUE(waitStateValue("left", "open"));
  int openWidth = std::stoi(state()["left.width"]);
  EXPECT_GT(openWidth, 0);
  navigateTop("#Retract_leftBar");
  ASSERT_TRUE(waitStateValue("left", "closed"));
  EXPECT_TRUE(waitStateValue("left.width", "0"));
  navigateTop("#Retract_leftBar");
  ASSERT_TRUE(waitStateValue("left", "open"));
  EXPECT_TRUE(waitStateValue("left.width", std::to_string(openWidth)));
  for (int i = 0; i < 100 && downshows().size() < 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(downshows(), (std::vector<std::string>{"Open_leftBar", "Open_leftBar"}));
}

TEST_F(Commands, FoldButtonsByClickToggleAndSwapOnThePage) {
  useScriptableTop();
  openGame("", "");
  clickTopButton(3);  // 收起左栏
  ASSERT_TRUE(waitStateValue("left", "closed"));
  for (int i = 0; i < 100 && downshows().size() < 1; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(downshows(), (std::vector<std::string>{"Open_leftBar"}));
  clickTopButton(3);  // now 展开左栏 in the same place
  ASSERT_TRUE(waitStateValue("left", "open"));
  for (int i = 0; i < 100 && downshows().size() < 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(downshows(), (std::vector<std::string>{"Open_leftBar", "Retract_leftBar"}));
}

TEST_F(Commands, RefreshReloadsTheActiveTabAndWinsOverCollect) {
  useScriptableTop();
  openGame(kGameScript, kGameName);
  ASSERT_TRUE(waitStateValue("tab0.loaded", "1"));
  clickTopButton(0);
  ASSERT_TRUE(waitStateValue("tab0.loaded", "2"));
  navigateTop("#Refresh#Collect");
  ASSERT_TRUE(waitStateValue("tab0.loaded", "3"));
  std::this_thread::sleep_for(500ms);  // a Collect would have shown its box by now
  EXPECT_EQ(state()["message"], "");
  EXPECT_EQ(readFile(programDir_ + "leftview/gamefavorites.xml"), kEmptyFavourites);
}

TEST_F(Commands, BossKeyHidesTheWindowLikeCtrlBByClickAndByScript) {
  useScriptableTop();
  for (bool byClick : {true, false}) {
    SCOPED_TRACE(byClick ? "click" : "script");
    openGame("", "");
    if (byClick)
      clickTopButton(4);
    else
      navigateTop("#BossKey");
    // Without a notification area Ctrl+B minimises (the taskbar is the way back).
    EXPECT_TRUE(waitStateValue("window", "iconified"));
    EXPECT_EQ(stopPlumo(), 0);
  }
}

// How a game page may load its Flash file. WebKit keeps the data of scripts only; a file fetched
// by XMLHttpRequest or fetch() the program has to fetch again for its cache.
struct FlashLoader {
  const char* name;
  const char* markup;
};

class Download : public Commands, public ::testing::WithParamInterface<FlashLoader> {};

TEST_P(Download, CopiesTheCachedFlashFileOnceAndListsIt) {
  useScriptableTop();
  GameServer game(std::string("<html><head><meta charset='utf-8'><title>Game</title></head><body>") + kGameScript +
                      GetParam().markup + "</body></html>",
                  "FWS-flash-bytes");
  startOnGame(game, "tab0.item.txt", kGameName);
  // The Flash file reaches the cache once the page has loaded it.
  waitUntilIndexed("star.swf");
  clickTopButton(2);
  closeMessageBox("保存成功！");
  std::string dest = programDir_ + "flash/star.swf";
  EXPECT_EQ(readFile(dest), "FWS-flash-bytes");
  std::string list = readFile(programDir_ + "leftview/gamelocal.xml");
  EXPECT_NE(list.find("url=\"" + dest + "\""), std::string::npos) << list;
  // Nothing is left half-fetched beside the cache.
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(temp_->path() + "home/.cache/plumo/incoming", ec) || ec);

  // A second download never overwrites the copy already there.
  std::ofstream(dest) << "first copy";
  navigateTop("#Download");
  closeMessageBox("保存成功！");
  EXPECT_EQ(readFile(dest), "first copy");
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, Download,
    ::testing::Values(FlashLoader{"Script", "<script src='/flash_swf/star.swf'></script>"},
                      FlashLoader{"XMLHttpRequest",
                                  "<script>var r = new XMLHttpRequest(); r.open('GET', '/flash_swf/star.swf');"
                                  " r.responseType = 'arraybuffer'; r.send();</script>"},
                      FlashLoader{"Fetch", "<script>fetch('/flash_swf/star.swf').then(function (r) {"
                                           " return r.arrayBuffer(); });</script>"}),
    [](const ::testing::TestParamInfo<FlashLoader>& info) { return std::string(info.param.name); });

// A game file of any name: the page declares it as it likes, WebKit loads it percent-encoded
// ('%E8%BF%9E...%20...'); the download finds it all the same and copies it under its own name.
class DownloadAnyName : public Commands, public ::testing::WithParamInterface<FlashLoader> {};

TEST_P(DownloadAnyName, FindsTheFileThePageLoadedAndKeepsItsName) {
  useScriptableTop();
  const std::string file = "连连看 经典.swf";
  std::string markup = GetParam().markup;
  markup.replace(markup.find("star.swf"), 8, file);
  GameServer game("<html><head><meta charset='utf-8'><title>Game</title></head><body>"
                  "<script>var n = '连连看'; var f = '" + file + "';</script>" + markup + "</body></html>",
                  "FWS-llk-bytes");
  startOnGame(game, "tab0.item.swf", file);
  // The file reaches the cache once the page has loaded it.
  const std::string entries = temp_->path() + "home/.cache/plumo/entries";
  auto cached = [&] {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(entries, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename() == file) return true;
    return false;
  };
  for (int i = 0; i < 100 && !cached(); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(cached());
  navigateTop("#Download");
  closeMessageBox("保存成功！");
  std::string dest = programDir_ + "flash/" + file;
  EXPECT_EQ(readFile(dest), "FWS-llk-bytes");
  std::string list = readFile(programDir_ + "leftview/gamelocal.xml");
  EXPECT_NE(list.find("url=\"" + dest + "\""), std::string::npos) << list;
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, DownloadAnyName,
    ::testing::Values(FlashLoader{"Script", "<script src='/flash_swf/star.swf'></script>"},
                      FlashLoader{"XMLHttpRequest",
                                  "<script>var r = new XMLHttpRequest(); r.open('GET', '/flash_swf/star.swf');"
                                  " r.responseType = 'arraybuffer'; r.send();</script>"},
                      FlashLoader{"Fetch", "<script>fetch('/flash_swf/star.swf').then(function (r) {"
                                           " return r.arrayBuffer(); });</script>"}),
    [](const ::testing::TestParamInfo<FlashLoader>& info) { return std::string(info.param.name); });

// Without its list file a command still tells the list page and confirms; nothing is stored and
// no list file is made.
TEST_F(Commands, CollectAndDownloadWithoutListFilesStillTellThePageAndConfirm) {
  useScriptableTop();
  std::filesystem::remove(programDir_ + "leftview/gamefavorites.xml");
  std::filesystem::remove(programDir_ + "leftview/gamelocal.xml");
  std::string left = readFile(std::string(KWO_SOURCE_DIR) + "/gamebox/leftview/leftbak.html");
  const std::string head = "function set_xml(file, listName, txt, url) {\n";
  auto at = left.find(head);
  ASSERT_NE(at, std::string::npos);
  left.insert(at + head.size(), "  new Image().src = '" + http_->url("/set_xml?") +
                                    "' + encodeURIComponent(file + '|' + txt + '|' + url);\n");
  writeProgramFile("leftview/leftbak.html", left);
  GameServer game(std::string("<html><head><meta charset='utf-8'><title>Game</title></head><body>") + kGameScript +
                      "<script src='/flash_swf/star.swf'></script></body></html>",
                  "FWS-flash-bytes");
  startOnGame(game, "tab0.item.txt", kGameName);
  waitUntilIndexed("star.swf");
  auto told = [&] {
    std::vector<std::string> out;
    for (const auto& r : http_->requests()) {
      if (r.rfind("/set_xml?", 0) != 0) continue;
      char* text = g_uri_unescape_string(r.substr(9).c_str(), nullptr);
      if (text) out.push_back(text);
      g_free(text);
    }
    return out;
  };
  navigateTop("#Collect");
  closeMessageBox("保存成功！");
  navigateTop("#Download");
  closeMessageBox("保存成功！");
  std::string dest = programDir_ + "flash/star.swf";
  for (int i = 0; i < 50 && told().size() < 2; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(told(), (std::vector<std::string>{std::string("gamefavorites.xml|") + kGameName + "|" + game.url("/box/"),
                                               std::string("gamelocal.xml|") + kGameName + "|" + dest}));
  EXPECT_EQ(readFile(dest), "FWS-flash-bytes");
  EXPECT_FALSE(std::filesystem::exists(programDir_ + "leftview/gamefavorites.xml"));
  EXPECT_FALSE(std::filesystem::exists(programDir_ + "leftview/gamelocal.xml"));
}

// A tab with no page to reload (a new window that was never given an address): "#Refresh" says so.
TEST_F(Commands, RefreshOfATabWithoutAPageSaysSo) {
  useScriptableTop();
  writeSite("box/index.html", "<html><body>home<script>window.open();</script></body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tabs", "2"));
  ASSERT_TRUE(waitStateValue("active", "1"));
  navigateTop("#Refresh");
  closeMessageBox("页面调整异常！");
  EXPECT_EQ(state()["tabs"], "2");
}

TEST_F(Commands, DownloadOfAFileNotInTheCacheDoesNothingVisible) {
  useScriptableTop();
  openGame(kGameScript, kGameName);
  navigateTop("#Download");
  navigateTop("#Retract_leftBar");  // a later command shows the first one has been handled
  ASSERT_TRUE(waitStateValue("left", "closed"));
  EXPECT_EQ(state()["message"], "");
  EXPECT_EQ(readFile(programDir_ + "leftview/gamelocal.xml"), kEmptyLocal);
  EXPECT_FALSE(std::filesystem::exists(programDir_ + "flash/star.swf"));
}

// The removal links of the list page: the shipped page, its get_xml reporting to the portal
// server, navigated by its own script to the address its "×" links carry.
TEST_F(Commands, RemovalLinksTakeTheItemOutAndTheListPageRereadsIt) {
  writeProgramFile("leftview/gamefavorites.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamefavorites>\n"
                   "  <item txt=\"A\" url=\"http://games/a b.html\"/>\n"
                   "  <item txt=\"B\" url=\"http://games/b.html\"/>\n</gamefavorites>\n");
  writeProgramFile("leftview/gamelocal.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamelocal>\n"
                   "  <item txt=\"L\" url=\"/tmp/flash/l.swf\"/>\n"
                   "  <item txt=\"连连看\" url=\"/tmp/flash/连连看 2.swf\"/>\n</gamelocal>\n");
  useScriptableLeft("");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  auto rereads = [&](const std::string& file) {
    int n = 0;
    for (const auto& r : http_->requests()) n += r.rfind("/get_xml?" + file, 0) == 0;
    return n;
  };
  // The page's own first reading of both lists is over before counting.
  for (int i = 0; i < 100 && (rereads("gamefavorites.xml") < 1 || rereads("gamelocal.xml") < 1); ++i)
    std::this_thread::sleep_for(100ms);
  ASSERT_EQ(rereads("gamefavorites.xml"), 1);
  ASSERT_EQ(rereads("gamelocal.xml"), 1);
  struct Case {
    const char* fragment;  // what the page navigates to after leftbak.html
    const char* file;      // the list it changes and rereads
    const char* gone;      // the item no longer in it
    const char* kept;
  } cases[] = {
      // A space of the stored address comes back as %20 in the link.
      {"#gamefavorites=http://games/a b.html", "gamefavorites.xml", "txt=\"A\"", "txt=\"B\""},
      // Nothing matches: no change, and the page rereads the list all the same.
      {"#gamefavorites=http://games/none.html", "gamefavorites.xml", "none.html", "txt=\"B\""},
      // A downloaded game's file keeps the server's name: Chinese characters come percent-encoded.
      {"#gamelocal=/tmp/flash/连连看 2.swf", "gamelocal.xml", "连连看 2.swf", "txt=\"L\""},
      {"#gamelocal=/tmp/flash/l.swf", "gamelocal.xml", "txt=\"L\"", "<gamelocal>"},
  };
  int no = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fragment);
    int before = rereads(c.file);
    writeSite("left.txt", std::to_string(++no) + " " + c.fragment);
    for (int i = 0; i < 100 && rereads(c.file) == before; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rereads(c.file), before + 1);
    std::string list = readFile(programDir_ + "leftview/" + c.file);
    EXPECT_EQ(list.find(c.gone), std::string::npos) << list;
    EXPECT_NE(list.find(c.kept), std::string::npos) << list;
  }
  EXPECT_EQ(state()["tabs"], "1");  // the list page's own navigations stay in the pane
}

TEST_F(Commands, RemovalWhoseListPageCannotRereadIsReportedAndKeepsTheRemoval) {
  writeProgramFile("leftview/gamefavorites.xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gamefavorites>\n"
                   "  <item txt=\"B\" url=\"http://games/b.html\"/>\n</gamefavorites>\n");
  useScriptableLeft("get_xml = undefined;");  // after the page's own first reading
  startPlumo();
  ASSERT_TRUE(waitStarted());
  writeSite("left.txt", "1 #gamefavorites=http://games/b.html");
  std::string report;
  for (int i = 0; i < 100 && report.empty(); ++i) {
    for (const auto& e : std::filesystem::directory_iterator(programDir_))
      if (e.path().filename().string().rfind("plumo-crash-", 0) == 0) report = readFile(e.path());
    if (report.empty()) std::this_thread::sleep_for(100ms);
  }
  EXPECT_NE(report.find("handler: WebBrowser1BeforeNavigate2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("get_xml"), std::string::npos) << report;
  EXPECT_EQ(readFile(programDir_ + "leftview/gamefavorites.xml").find("txt=\"B\""), std::string::npos);
  EXPECT_EQ(state()["tabs"], "1");
}

}  // namespace
}  // namespace plumo::test
