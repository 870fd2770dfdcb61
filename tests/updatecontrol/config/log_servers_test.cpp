// The log servers as KwoUpgrade.conf names them: defaults, overrides, and values that fall
// back to the default.
#include "updatecontrol/config/log_servers.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kwoupgrade::test {

TEST(LogServersConfig, DefaultsAndOverrides) {
  testsupport::TempDir dir;
  LogServers defaults = LogServers::load(dir.path());
  EXPECT_EQ(defaults.primary, "localhost");
  EXPECT_EQ(defaults.secondary, "127.0.0.1");
  EXPECT_EQ(defaults.installPort, 10140);
  EXPECT_EQ(defaults.upgradePort, 10080);

  testsupport::writeFile(dir.file("KwoUpgrade.conf"),
                         "[logservers]\r\nprimary=log1.example\r\nSecondary=\r\nInstallPort=20140\r\nUpgradePort=70000\r\n");
  LogServers s = LogServers::load(dir.path());
  EXPECT_EQ(s.primary, "log1.example");
  EXPECT_EQ(s.secondary, "127.0.0.1");  // empty value: the default
  EXPECT_EQ(s.installPort, 20140);
  EXPECT_EQ(s.upgradePort, 10080);  // out of range: the default
}

}  // namespace kwoupgrade::test
