// A run reports only what it did: an UpdateLocal that applied nothing is a failed run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "support/update_fixture.h"
#include "updatecontrol/engine/update_run.h"

namespace kwoupgrade::test {

namespace {

using testing::ElementsAre;
using testsupport::UpdateFixture;

// Without registry rights the records cannot be written, so UpdateLocal finds none and puts
// nothing in place: the run fails instead of saying "升级完成".
TEST(HonestResultRun, UpdateLocalThatAppliesNothingFailsTheRun) {
  for (int16_t mode : {0, 1}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    UpdateFixture f;
    ASSERT_TRUE(f.nginx().started()) << f.nginx().error();
    testsupport::writeFile(f.controlFolder() + "player.dll", "old player");
    f.writeDescriptor("player_update.ini", {"TotalVersion=2.0"}, {{"player.dll", "2.0", "new player"}});
    platform::registry::setReadOnly(true);
    std::vector<long> results = f.run("player_update.ini", mode);
    platform::registry::setReadOnly(false);

    EXPECT_THAT(results, ElementsAre(kRunFailed));
    std::vector<std::string> expected{"DownloadProgress:100:player.dll"};
    if (mode == 0) expected.push_back("SendStatus:升级失败.");
    expected.push_back("UpdateResult:0");
    EXPECT_EQ(f.site().pageEvents(), expected);
    EXPECT_EQ(testsupport::readFile(f.controlFolder() + "player.dll"), "old player");
    EXPECT_NE(f.traceText().find("UpdateLocal失败(0)."), std::string::npos);
  }
}

}  // namespace

}  // namespace kwoupgrade::test
