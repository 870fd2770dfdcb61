// What the game box starts and opens outside itself: the upgrader at start-up, the desktop's
// browser for the download page; and what happens when a handler fails.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plumo_fixture.h"

namespace plumo::test {
namespace {

// A program folder whose name has a space, as installed programs often have.
class Upgrader : public PlumoTest {
 protected:
  std::string programFolderName() const override { return "Game Box"; }
};

TEST_F(Upgrader, StartedOnceWithItsArgumentsFromAnyWorkingFolder) {
  copyIntoProgram(FAKE_UPGRADER_PATH, "IbxUpgrade.exe");
  std::string elsewhere = temp_->path() + "elsewhere";
  std::filesystem::create_directories(elsewhere);
  startPlumo({}, elsewhere);
  ASSERT_TRUE(waitStarted());
  std::string calls = programDir_ + "upgrader-calls.txt";
  ASSERT_TRUE(waitState([&](const State&) { return !testsupport::readFile(calls).empty(); }, 10s));
  ASSERT_EQ(stopPlumo(), 0);
  // Started without a shell, not waited for, in plumo's own working folder.
  EXPECT_EQ(testsupport::readFile(calls), "cwd=" + elsewhere + "\targs=-i|tovix\n");
}

TEST_F(Upgrader, NothingStartedWithoutIt) {
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_EQ(stopPlumo(), 0);
  EXPECT_FALSE(std::filesystem::exists(programDir_ + "upgrader-calls.txt"));
  EXPECT_EQ(udp_->withEvent("start").size(), 2u);
}

class Outside : public PlumoTest {
 protected:
  // Makes the desktop's default browser a recorder of the addresses it is given; returns the
  // file it records into.
  std::string recordDefaultBrowser() {
    std::string record = temp_->path() + "browser.txt";
    std::string browser = temp_->path() + "browser.sh";
    {
      std::ofstream s(browser);
      s << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record << "'\n";
    }
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    std::string home = temp_->path() + "home/";
    std::filesystem::create_directories(home + ".local/share/applications");
    std::filesystem::create_directories(home + ".config");
    {
      std::ofstream d(home + ".local/share/applications/recorder.desktop");
      d << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << browser
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
    }
    {
      std::ofstream m(home + ".config/mimeapps.list");
      m << "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n";
    }
    return record;
  }
};

TEST_F(Outside, LinkLabelOpensTheDownloadPageInTheDefaultBrowser) {
  std::string record = recordDefaultBrowser();
  startPlumo();
  ASSERT_TRUE(waitStarted());
  std::istringstream p(state()["link"]);
  std::string x, y;
  p >> x >> y;
  ASSERT_FALSE(y.empty());
  xdotool({"mousemove", x, y, "click", "1"});
  ASSERT_TRUE(waitState([&](const State&) { return !testsupport::readFile(record).empty(); }, 10s));
  EXPECT_EQ(testsupport::readFile(record), http_->url("/download/") + "\n");
}

TEST_F(Outside, ListPaneNewWindowsOpenInTheDefaultBrowserNotInTabs) {
  std::string record = recordDefaultBrowser();
  writeProgramFile("leftview/leftbak.html",
                   "<html><body>list<script>window.open('" + http_->url("/games/elsewhere.html") + "');</script></body></html>");
  startPlumo();
  ASSERT_TRUE(waitStarted());
  ASSERT_TRUE(waitState([&](const State&) { return !testsupport::readFile(record).empty(); }, 10s));
  EXPECT_EQ(testsupport::readFile(record), http_->url("/games/elsewhere.html") + "\n");
  EXPECT_EQ(state()["tabs"], "1");
}

TEST_F(Outside, FailingHandlerIsReportedAndTheProgramGoesOn) {
  startPlumo({{"PLUMO_TEST_FAIL_HANDLER", "WebBrowser1BeforeNavigate2"}});
  // The list pane's navigation went on although its handler failed.
  ASSERT_TRUE(waitStarted());
  std::string report;
  for (const auto& e : std::filesystem::directory_iterator(programDir_))
    if (e.path().filename().string().rfind("plumo-crash-", 0) == 0) report = testsupport::readFile(e.path());
  ASSERT_FALSE(report.empty()) << "no report beside the program";
  EXPECT_NE(report.find("handler: WebBrowser1BeforeNavigate2\n"), std::string::npos) << report;
  EXPECT_NE(report.find("failure: failure injected into WebBrowser1BeforeNavigate2\n"), std::string::npos);
  EXPECT_NE(report.find("version: 1.0.1.5\n"), std::string::npos);
  EXPECT_NE(report.find("time: "), std::string::npos);
  EXPECT_FALSE(visibleWindows("plumo 异常报告").empty());  // the dialog
  EXPECT_EQ(visibleWindows().size(), 1u);
  EXPECT_EQ(stopPlumo(), 0);
}

}  // namespace
}  // namespace plumo::test
