// plumo.conf: defaults on loopback, values from the file, and what is refused.
#include <gtest/gtest.h>

#include "gamebox/core/box_config.h"
#include "platform/text/text.h"
#include "support/temp_dir.h"

namespace plumo::test {
namespace {

// The temporary folder is empty, so the reader finds no file and every value must come from its
// built-in loopback defaults. The two ad addresses are checked through accessor methods, not
// fields.
TEST(BoxConfig, MissingFileGivesTheLoopbackDemoPortal) {
  testsupport::TempDir dir;
  plumo::BoxConfig c = plumo::ReadBoxConfig(dir.file(plumo::kBoxConfigFileName));
  EXPECT_EQ(c.homePage, "http://127.0.0.1:8080/box/");
  EXPECT_EQ(c.loginPage, "http://127.0.0.1:8080/box/login.html");
  EXPECT_EQ(c.downloadPage, "http://127.0.0.1:8080/download/");
  EXPECT_EQ(c.flashFolder, "http://127.0.0.1:8080/flash_swf/");
  EXPECT_EQ(c.adBubbleFrameUrl(), "http://127.0.0.1:8080/2009/kwo/qipao/swf/frame_qipao1.swf");
  EXPECT_EQ(c.adExitPageUrl(), "http://127.0.0.1:8080/2009/kwo/exit/exit1.htm");
  EXPECT_EQ(c.primaryLogHost, "localhost");
  EXPECT_EQ(c.secondaryLogHost, "127.0.0.1");
  EXPECT_EQ(c.usageLogPort, "10130");
}

TEST(BoxConfig, BaseMovesEveryPageNotGivenItsOwnValue) {
  testsupport::TempDir dir;
  std::string path = dir.file("plumo.conf");
  // The file has CRLF line ends, a ';' comment line, and sections spelled "[Portal]" and "[log]",
  // so all of these must be accepted.
  testsupport::writeFile(path,
                         "; demo portal elsewhere\r\n"
                         "[Portal]\r\nbase=http://portal.test:9000\r\nlogin=http://login.test/box.html\r\n"
                         "flash=http://cdn.test/swf\r\n"
                         "[log]\r\nprimary=log1.test\r\nsecondary=log2.test\r\nport=40130\r\n");
  plumo::BoxConfig c = plumo::ReadBoxConfig(path);
  EXPECT_EQ(c.portalBase, "http://portal.test:9000/");
  EXPECT_EQ(c.homePage, "http://portal.test:9000/box/");
  EXPECT_EQ(c.loginPage, "http://login.test/box.html");
  EXPECT_EQ(c.downloadPage, "http://portal.test:9000/download/");
  EXPECT_EQ(c.flashFolder, "http://cdn.test/swf/");  // Swf names are appended to it
  // The file names no ad server, so it follows the base too.
  EXPECT_EQ(c.adServer, "http://portal.test:9000/");
  EXPECT_EQ(c.primaryLogHost, "log1.test");
  EXPECT_EQ(c.secondaryLogHost, "log2.test");
  EXPECT_EQ(c.usageLogPort, "40130");
}

TEST(BoxConfig, UnusablePortKeepsTheDefault) {
  testsupport::TempDir dir;
  std::string path = dir.file("plumo.conf");
  // Each value is outside 1..65535 or is not all decimal digits. "<< port" labels a failure with
  // the text that caused it.
  for (const char* port : {"0", "65536", "abc", "12ab", "-5", "999999"}) {
    testsupport::writeFile(path, std::string("[log]\nport=") + port + "\n");
    EXPECT_EQ(plumo::ReadBoxConfig(path).usageLogPort, "10130") << port;
  }
  // The upper bound is inclusive: 65535 is kept as written.
  testsupport::writeFile(path, "[log]\nport=65535\n");
  EXPECT_EQ(plumo::ReadBoxConfig(path).usageLogPort, "65535");
}

}  // namespace
}  // namespace plumo::test
