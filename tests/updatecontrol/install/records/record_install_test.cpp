/*
 * Checks RecordInstall: it takes the state's install, version and register lists and writes them
 * into the LocalUpdate, version and register keys without moving any file. Later, UpdateLocal
 * reads these records, puts the staged files in place and writes the versions into the local
 * descriptor. The upgrader's own file is kept out of the records: only its version is written,
 * straight into the descriptor. When the registry cannot be written, the versions go to the
 * descriptor at once, telemetry is sent and no keys are left behind.
 */
#include "updatecontrol/install/record_install.h"

#include "records_fixture.h"
#include "updatecontrol/install/local_update.h"

namespace kwoupgrade::test {

namespace {

class RecordInstallTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    auto [playerStaged, player] = file("player.dll");
    // skin.dat has no installed target, so its record creates the file rather than replacing one.
    auto [skinStaged, skin] = file("skin.dat", false);
    auto [upgraderStaged, upgrader] = file("IbxUpgrade.exe");
    state.installList = {{playerStaged, player}, {skinStaged, skin}, {upgraderStaged, upgrader}};
    state.versionList = {{player, "2.1.0.7"}, {skin, "1.0.0.3"}, {upgrader, "5.0.0.1"}};
    // Only player.dll ends up in the register key: skin.dat's flag is 0 and the upgrader is left
    // out.
    state.registerList = {{player, 1}, {skin, 0}, {upgrader, 1}};
    this->player = player;
    this->skin = skin;
    this->playerStaged = playerStaged;
    this->skinStaged = skinStaged;
  }
  std::string player, skin, playerStaged, skinStaged;
};

TEST_F(RecordInstallTest, WritesTheThreeKeysAndLeavesTheProductVersionAlone) {
  EXPECT_EQ(RecordInstall(state, "http://127.0.0.1/player_update.ini", "2.1.0.7", 1), 0);

  // Records follow the install list's order, and the upgrader has no entry.
  EXPECT_EQ(values(kLocalUpdateKey), (std::vector<std::string>{player + "=" + playerStaged, skin + "=" + skinStaged}));
  EXPECT_EQ(values(kVersionKey),
            (std::vector<std::string>{"player.dll=2.1.0.7", "skin.dat=1.0.0.3", "TotalVersion=2.1.0.7"}));
  EXPECT_EQ(values(kRegisterKey), std::vector<std::string>{player + "=#1"});
  // Only the upgrader's version goes straight to the local descriptor.
  EXPECT_EQ(ini("File", "IbxUpgrade.exe"), "5.0.0.1");
  EXPECT_EQ(ini("File", "player.dll"), "<none>");
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.0.0.0");
  // LastUpdate holds the virtual clock's default time in seconds.
  EXPECT_EQ(updateData("LastUpdate"), std::to_string(platform::VirtualClock::kDefaultUnixMs / 1000));
  // Nothing was moved or scheduled.
  EXPECT_EQ(testsupport::readFile(player), "old player.dll");
  EXPECT_TRUE(platform::fs::listPendingReplacements().empty());
  EXPECT_TRUE(telemetryTags(0).empty());
}

TEST_F(RecordInstallTest, ThenUpdateLocalPutsEverythingInPlace) {
  ASSERT_EQ(RecordInstall(state, "", "2.1.0.7", 1), 0);
  EXPECT_EQ(UpdateLocal(state, ""), 1);
  EXPECT_EQ(testsupport::readFile(player), "new player.dll");
  EXPECT_EQ(testsupport::readFile(skin), "new skin.dat");
  EXPECT_EQ(ini("File", "player.dll"), "2.1.0.7");
  EXPECT_EQ(ini("File", "skin.dat"), "1.0.0.3");
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.1.0.7");
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  EXPECT_FALSE(keyExists(kVersionKey));
  EXPECT_FALSE(keyExists(kRegisterKey));
  // The upgrader's file is not the control's to move.
  EXPECT_EQ(testsupport::readFile(app + "IbxUpgrade.exe"), "old IbxUpgrade.exe");
}

TEST_F(RecordInstallTest, WithoutRegistryRightsFallsBackToTheLocalDescriptor) {
  // In read-only mode every key write fails, which triggers the fallback.
  reg::setReadOnly(true);
  EXPECT_EQ(RecordInstall(state, "", "2.1.0.7", 1), 0);

  // One trace line reports that the LocalUpdate key could not be opened.
  EXPECT_EQ(trace.count("打开注册表 " + std::string(kLocalUpdateKey) + " 字段失败."), 1);
  EXPECT_EQ(ini("File", "player.dll"), "2.1.0.7");
  EXPECT_EQ(ini("File", "skin.dat"), "1.0.0.3");
  EXPECT_EQ(ini("File", "IbxUpgrade.exe"), "5.0.0.1");
  EXPECT_EQ(ini("Global", "TotalVersion"), "2.1.0.7");
  EXPECT_EQ(updateData("LastUpdate"), std::to_string(platform::VirtualClock::kDefaultUnixMs / 1000));
  // Tag "6" for each of the two ordinary files, to both servers, sent at once.
  auto tags = telemetryTags(2000);
  // Four identical records with tag 6 are expected within 2000 ms.
  EXPECT_EQ(tags, std::vector<std::string>(4, "upgradeinfo#6|"));

  // Switching back to writable shows that no key was ever created.
  reg::setReadOnly(false);
  EXPECT_FALSE(keyExists(kLocalUpdateKey));
  EXPECT_FALSE(keyExists(kVersionKey));
  // So a later UpdateLocal finds nothing to do.
  EXPECT_EQ(UpdateLocal(state, ""), 0);
}

}  // namespace

}  // namespace kwoupgrade::test
