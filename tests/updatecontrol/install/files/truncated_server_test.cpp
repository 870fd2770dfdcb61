// A module marked for registration that arrived truncated fails its registration like a file
// that cannot be loaded, instead of killing the process inside the dynamic loader.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updatecontrol/install/server_registration.h"

namespace kwoupgrade::test {

namespace {

TEST(TruncatedServer, RegistrationOfATruncatedModuleFailsToLoad) {
  testsupport::TempDir dir;
  ::setenv("KWO_REGSERVER_MARKER", dir.file("marker").c_str(), 1);
  const std::string whole = testsupport::readFile(REGSERVER_WITH_EXPORT);
  for (std::size_t cut : {whole.size() / 3, whole.size() / 2, whole.size() - 16}) {
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
    std::string path = dir.file("player.so");
    testsupport::writeFile(path, whole.substr(0, cut));
    EXPECT_EQ(RegisterServerFile(path, 1), kRegisterLoadFailed);
    EXPECT_FALSE(testsupport::fileExists(dir.file("marker")));
  }
  // The whole module still registers.
  EXPECT_EQ(RegisterServerFile(REGSERVER_WITH_EXPORT, 1), kRegisterOk);
  EXPECT_EQ(testsupport::readFile(dir.file("marker")), "register\n");
  ::unsetenv("KWO_REGSERVER_MARKER");
}

}  // namespace

}  // namespace kwoupgrade::test
