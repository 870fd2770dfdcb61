// Downloads from a real nginx on loopback, byte for byte.
#include <sys/stat.h>

#include <random>

#include "downloader_fixture.h"
#include "support/nginx_site.h"

namespace kwoupgrade::test {

namespace {

std::string randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST_F(DownloaderTest, FetchesFilesFromNginx) {
  if (testsupport::NginxSite::binary().empty()) GTEST_SKIP() << "nginx is not installed";
  const std::string root = dir.path() + "www/";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "kwo").c_str(), 0755), 0);
  struct File {
    std::string name;  // as stored and as written in the URL
    std::string bytes;
  };
  const std::vector<File> files = {
      {"kwo/list.ini", "[Add]\r\nModule1=1.0.0.2\r\n"},
      {"kwo/with space.txt", "a name with a space goes out as %20"},
      {"kwo/module.cab", randomBytes(4 * 1024 * 1024, 7)},
      {"kwo/odd size.bin", randomBytes(4096 * 3 + 17, 11)},
  };
  for (const File& f : files) testsupport::writeFile(root + f.name, f.bytes);

  testsupport::NginxSite nginx(root);
  ASSERT_TRUE(nginx.started()) << nginx.error();
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    const std::string target = dir.file("got.tmp");
    EXPECT_TRUE(downloader->Download(nginx.url("/" + f.name), target, false));
    EXPECT_TRUE(testsupport::readFile(target) == f.bytes) << "content differs";
    EXPECT_EQ(total(), static_cast<int32_t>(f.bytes.size()));
    EXPECT_EQ(received(), static_cast<int32_t>(f.bytes.size()));
  }
  EXPECT_TRUE(clock.sleeps().empty());

  // A missing file: nginx answers 404, every attempt fails.
  EXPECT_FALSE(downloader->Download(nginx.url("/kwo/missing.cab"), dir.file("missing.tmp"), false));
  EXPECT_EQ(downloader->GetErrorCode(), 404);
  EXPECT_EQ(downloader->GetErrorText(), "Not Found");
  EXPECT_EQ(countTrace("nResponse=404"), 5);
  EXPECT_FALSE(testsupport::fileExists(dir.file("missing.tmp")));
}

}  // namespace

}  // namespace kwoupgrade::test
