// What local files the panes and tabs may reach. The program's own pages (the list page and the
// top bar, file: pages beside the program) read the list files beside them; a file: page in a tab
// (a downloaded game, a page opened from a link) gets a browser's defaults and can read no file
// beside it. And the list pane's new windows leave the program only for http and https.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "plumo_fixture.h"

namespace plumo::test {
namespace {

class LocalFiles : public PlumoTest {
 protected:
  void SetUp() override {
    PlumoTest::SetUp();
    games_ = temp_->path() + "downloads/";
    std::filesystem::create_directories(games_);
    std::ofstream(games_ + "secret.txt") << "secret words";
  }

  // Script that reports WHAT to the portal server as "/report?<what>".
  std::string reporter() const {
    return "function report(what) { new Image().src = '" + http_->url("/report?") +
           "' + encodeURIComponent(what) + '&' + Math.random(); }\n";
  }

  // A local game page that tries to read the file beside it, and a list file of the program.
  void writeProbe() {
    std::ofstream(games_ + "probe.html")
        << "<html><head><meta charset='utf-8'><title>Probe</title></head><body><script>\n" << reporter()
        << "var x = new XMLHttpRequest();\n"
           "try { x.open('GET', 'secret.txt', false); x.send(); report('xhr:' + x.responseText); }\n"
           "catch (e) { report('xhr:refused'); }\n"
           "fetch('secret.txt').then(function (r) { return r.text(); })\n"
           "  .then(function (t) { report('fetch:' + t); }, function () { report('fetch:refused'); });\n"
           "fetch('" << "file://" << programDir_ << "leftview/gamefavorites.xml')\n"
           "  .then(function (r) { return r.text(); })\n"
           "  .then(function (t) { report('list:' + t.length); }, function () { report('list:refused'); });\n"
           "</script></body></html>";
  }

  // The probe's address, put together by script so that it is not written in the page.
  std::string probeUrlExpression() const {
    std::string path = "file://" + games_ + "probe.html";
    std::size_t half = path.size() / 2;
    return "'" + path.substr(0, half) + "' + '" + path.substr(half) + "'";
  }

  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& r : http_->requests()) {
      if (r.rfind("/report?", 0) != 0) continue;
      std::string what = r.substr(8, r.rfind('&') - 8);
      char* text = g_uri_unescape_string(what.c_str(), nullptr);
      if (text) out.push_back(text);
      g_free(text);
    }
    return out;
  }

  // Waits until reports with all of PREFIXES arrived; the report of each, in the order asked.
  std::vector<std::string> waitReports(const std::vector<std::string>& prefixes) {
    std::vector<std::string> found;
    for (int i = 0; i < 300; ++i) {
      found.clear();
      auto all = reports();
      for (const auto& p : prefixes)
        for (const auto& r : all)
          if (r.rfind(p, 0) == 0) {
            found.push_back(r);
            break;
          }
      if (found.size() == prefixes.size()) break;
      std::this_thread::sleep_for(100ms);
    }
    return found;
  }

  std::string games_;
};

struct FileTabCase {
  const char* name;
  const char* opener;  // "list": the list page's own link; "top": a new window of the top bar
};

void PrintTo(const FileTabCase& c, std::ostream* os) { *os << c.name; }

class FileTab : public LocalFiles, public ::testing::WithParamInterface<FileTabCase> {};

TEST_P(FileTab, ReadsNoFileBesideItWhileTheListPageReadsItsLists) {
  writeProbe();
  std::string listCheck =
      "var r = new XMLHttpRequest(); r.open('GET', 'gamefavorites.xml', false); r.send();\n"
      "report('listpage:' + (r.responseText.indexOf('<gamefavorites') >= 0 ? 'read' : 'empty'));\n";
  std::string open = std::string(GetParam().opener) == "list" ? "location.href = " + probeUrlExpression() + ";"
                                                              : "window.open(" + probeUrlExpression() + ");";
  std::string page = "<html><body>list<script>\n" + reporter() + listCheck + "</script></body></html>";
  std::string top = "<html><body>top<script>\n" + reporter() + "</script></body></html>";
  std::string opener = "<script>setTimeout(function () { " + open + " }, 300);</script>";
  if (std::string(GetParam().opener) == "list")
    page.replace(page.rfind("</body>"), 0, opener);
  else
    top.replace(top.rfind("</body>"), 0, opener);
  writeProgramFile("leftview/leftbak.html", page);
  writeProgramFile("leftview/top.html", top);
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitStateValue("tab1.caption", "Probe"));
  auto got = waitReports({"listpage:", "xhr:", "fetch:", "list:"});
  EXPECT_EQ(got, (std::vector<std::string>{"listpage:read", "xhr:refused", "fetch:refused", "list:refused"}));
}

INSTANTIATE_TEST_SUITE_P(Openers, FileTab,
                         ::testing::Values(FileTabCase{"LocalGameFromTheList", "list"},
                                           FileTabCase{"NewWindowOfTheTopBar", "top"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The desktop's default handler for every kind of address in the test records what it is given.
TEST_F(LocalFiles, ListPaneNewWindowsLeaveOnlyForHttpAndHttps) {
  std::string record = temp_->path() + "opened.txt";
  std::string handler = temp_->path() + "handler.sh";
  {
    std::ofstream s(handler);
    s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
  }
  std::filesystem::permissions(handler, std::filesystem::perms::owner_all);
  std::string home = temp_->path() + "home/";
  std::filesystem::create_directories(home + ".local/share/applications");
  std::filesystem::create_directories(home + ".config");
  const char* kinds[] = {"x-scheme-handler/http", "x-scheme-handler/https", "x-scheme-handler/smb",
                         "x-scheme-handler/kwogame", "text/html", "text/plain"};
  {
    std::ofstream d(home + ".local/share/applications/recorder.desktop");
    d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << handler << " %u\nMimeType=";
    for (const char* k : kinds) d << k << ";";
    d << "\n";
  }
  {
    std::ofstream m(home + ".config/mimeapps.list");
    m << "[Default Applications]\n";
    for (const char* k : kinds) m << k << "=recorder.desktop\n";
  }
  writeProbe();
  std::string http = http_->url("/games/elsewhere.html");
  writeProgramFile("leftview/leftbak.html",
                   "<html><body>list<script>\n"
                   "window.open(" + probeUrlExpression() + ");\n"
                   "window.open('file://" + games_ + "secret.txt');\n"
                   "window.open('smb://server/share/game.swf');\n"
                   "window.open('kwogame:play?id=7');\n"
                   "window.open('" + http + "');\n"
                   "</script></body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitState([&](const State&) { return testsupport::readFile(record).find(http) != std::string::npos; }, 15s));
  // Whatever else was handed out would be recorded by now.
  EXPECT_FALSE(waitState([&](const State&) { return testsupport::readFile(record) != http + "\n"; }, 1500ms)) << testsupport::readFile(record);
  EXPECT_EQ(testsupport::readFile(record), http + "\n");
  EXPECT_EQ(state()["tabs"], "1");
  std::string log = testsupport::readFile(temp_->path() + "plumo.log");
  for (const std::string& dropped :
       {"file://" + games_ + "probe.html", "file://" + games_ + "secret.txt", std::string("smb://server/share/game.swf"),
        std::string("kwogame:play?id=7")})
    EXPECT_NE(log.find("new window of the list pane dropped: " + dropped + "\n"), std::string::npos)
        << dropped << "\n" << log;
}

}  // namespace
}  // namespace plumo::test
