/*
 * Tests CheckTargetsInUse against a state whose install list maps staged files to their targets.
 * The tests expect it to open each existing target, write "Open Failed" to the trace for each held
 * one and return whether any target was held. It also stores the force argument in a registry
 * value that forceValue reads back. Upgrader files are expected to be handed to the site as
 * kEventUpdateSelf, or scheduled for the next restart, depending on state.mode. The registry is
 * private to the fixture and can be made read-only.
 */
#include "updatecontrol/install/target_check.h"

#include <gtest/gtest.h>

#include "tests/updatecontrol/install/support/install_fixture.h"
#include "platform/fs/pending_replacements.h"
#include "platform/registry/registry.h"

namespace kwoupgrade::test {

namespace {

using testsupport::readFile;
using testsupport::writeFile;
namespace reg = platform::registry;

class CheckTargets : public ::testing::Test {
 protected:
  void SetUp() override {
    state.localIniPath = dir.file("player_update.ini");
    state.controlFolder = dir.path();
    state.site = site;
    ::mkdir(dir.file("stage").c_str(), 0755);
  }
  // A staged file and, when `existing`, an installed target.
  std::string entry(const std::string& name, bool existing) {
    writeFile(dir.file("stage/" + name), "new " + name);
    if (existing) writeFile(dir.file(name), "old " + name);
    state.installList[dir.file("stage/" + name)] = dir.file(name);
    return dir.file(name);
  }
  uint32_t forceValue() {
    reg::Key key;
    // Stays 0xFFFFFFFF when the key cannot be opened, which tells "not stored" apart from a stored
    // 0 or 1.
    uint32_t value = 0xFFFFFFFF;
    if (reg::Key::open(reg::Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\player_update.ini", reg::Access::Query,
                       key) == reg::kSuccess)
      key.queryDword("", value);
    return value;
  }

  testsupport::TempDir dir;
  PrivateRegistry registry;
  TraceCapture trace{dir.path()};
  std::shared_ptr<RecordingSite> site = std::make_shared<RecordingSite>();
  UpdateControlState state;
};

TEST_F(CheckTargets, TestsEveryExistingTargetAndStoresForce) {
  std::string a = entry("a.dll", true);
  std::string b = entry("b.dll", true);
  std::string c = entry("c.dll", false);
  std::string d = entry("d.dat", true);
  // a is free, b is held open, c has no target, and d is mapped.
  FileHolder holdB(b, FileHolder::How::Open);
  FileHolder holdD(d, FileHolder::How::Mapped);
  ASSERT_TRUE(holdB.ready() && holdD.ready());

  // Returns true because b and d are held; only those two are traced, and force 1 is stored.
  EXPECT_TRUE(CheckTargetsInUse(state, 1));
  EXPECT_EQ(trace.count("Open Failed " + b), 1);
  EXPECT_EQ(trace.count("Open Failed " + d), 1);
  EXPECT_EQ(trace.text().find("Open Failed " + a), std::string::npos);
  EXPECT_EQ(trace.text().find("Open Failed " + c), std::string::npos);
  EXPECT_EQ(forceValue(), 1u);
  EXPECT_TRUE(site->events.empty());
  // Testing touches nothing.
  EXPECT_EQ(readFile(b), "old b.dll");

  holdB.release();
  holdD.release();
  // With both released it returns false, and the new force 0 overwrites the stored 1.
  EXPECT_FALSE(CheckTargetsInUse(state, 0));
  EXPECT_EQ(forceValue(), 0u);
}

TEST_F(CheckTargets, HandsUpgraderFilesToThePageEvenWhileTheyAreHeld) {
  std::string upgrader = entry("ibxupgrade.EXE", true);
  std::string ocx = entry("IbxUpgrade.ocx", false);  // no target yet: nothing to hand over
  entry("player.dll", true);
  FileHolder hold(upgrader, FileHolder::How::Open);
  ASSERT_TRUE(hold.ready());
  state.mode = 1;

  // In mode 1 the held upgrader target raises one kEventUpdateSelf event with the staged path and
  // the target. No "Open Failed" is written for it and nothing is scheduled; the .ocx without a
  // target raises nothing.
  EXPECT_FALSE(CheckTargetsInUse(state, 0));
  ASSERT_EQ(site->events.size(), 1u);
  EXPECT_EQ(site->events[0].kind, kEventUpdateSelf);
  EXPECT_EQ(site->events[0].text1, dir.file("stage/ibxupgrade.EXE"));
  EXPECT_EQ(site->events[0].text2, upgrader);
  EXPECT_EQ(trace.count("from " + dir.file("stage/ibxupgrade.EXE") + " to " + upgrader), 1);
  EXPECT_EQ(trace.text().find("Open Failed"), std::string::npos);
  EXPECT_TRUE(platform::fs::listPendingReplacements().empty());
  (void)ocx;
}

TEST_F(CheckTargets, WithModeTwoSchedulesUpgraderFilesInsteadOfRaisingUpdateSelf) {
  std::string upgrader = entry("IbxUpgrade.exe", true);
  state.mode = 2;
  // In mode 2 the same kind of file is scheduled as a pending replacement instead, with no event,
  // and the target is left as it was.
  EXPECT_FALSE(CheckTargetsInUse(state, 0));
  EXPECT_TRUE(site->events.empty());
  auto pending = platform::fs::listPendingReplacements();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, dir.file("stage/IbxUpgrade.exe"));
  EXPECT_EQ(pending[0].target, upgrader);
  EXPECT_EQ(readFile(upgrader), "old IbxUpgrade.exe");
}

TEST_F(CheckTargets, WithoutRegistryRightsStillTestsTheTargets) {
  std::string b = entry("b.dll", true);
  FileHolder hold(b, FileHolder::How::Open);
  ASSERT_TRUE(hold.ready());
  // With a read-only registry the force value is not stored, but the held target is still found
  // and traced.
  reg::setReadOnly(true);
  EXPECT_TRUE(CheckTargetsInUse(state, 1));
  EXPECT_EQ(forceValue(), 0xFFFFFFFFu);
  EXPECT_EQ(trace.count("Open Failed " + b), 1);
}

}  // namespace

}  // namespace kwoupgrade::test
