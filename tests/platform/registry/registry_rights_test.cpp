// A user without registry rights: the read-only switch, a store that cannot be made, and a
// store that does not exist yet.
#include "registry_fixture.h"

namespace registry_test {
namespace {

using reg::Access;
using reg::Hive;
using reg::Key;

class RegistryRights : public RegistryTest {
 protected:
  // A product record made while writing is allowed.
  void record() {
    Key k = make("Software\\Firmco\\version\\x.ini");
    ASSERT_EQ(reg::kSuccess, k.setString("TotalVersion", "1.0"));
    ASSERT_EQ(reg::kSuccess, k.setDword("n", 3));
    make("Software\\Firmco\\version\\x.ini\\sub");
  }
};

enum class Switch { Call, Environment };

class RegistryReadOnly : public RegistryRights, public ::testing::WithParamInterface<Switch> {
 protected:
  void SetUp() override {
    RegistryRights::SetUp();
    record();
    // Opened for full access while the rights were there.
    ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Full, before));
    if (GetParam() == Switch::Call) {
      reg::setReadOnly(true);
    } else {
      ::setenv("KWO_REGISTRY_READONLY", "1", 1);
    }
  }
  Key before;
};

TEST_P(RegistryReadOnly, EveryWriteIsDeniedAndReadsStillWork) {
  EXPECT_TRUE(reg::isReadOnly());
  // A key opened for full access earlier cannot write either.
  EXPECT_EQ(reg::kAccessDenied, before.setString("TotalVersion", "2.0"));
  EXPECT_EQ(reg::kAccessDenied, before.setDword("n", 4));
  EXPECT_EQ(reg::kAccessDenied, before.setMulti("m", {"a"}));
  EXPECT_EQ(reg::kAccessDenied, before.deleteValue("n"));
  EXPECT_EQ(reg::kAccessDenied, before.deleteSubkeyTree("sub"));
  EXPECT_EQ(reg::kAccessDenied, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco"));

  // Opening: full access to an existing key is refused as Windows refuses it; a missing key
  // is still missing; creating anything new is refused; query access works.
  Key k;
  EXPECT_EQ(reg::kAccessDenied, Key::open(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Full, k));
  EXPECT_FALSE(k.isOpen());
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software\\Firmco\\version\\y.ini", Access::Full, k));
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco\\version\\y.ini", Access::Full, k));
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco\\version\\y.ini", Access::Query, k));
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Full, k));
  bool created = true;
  ASSERT_EQ(reg::kSuccess, Key::create(Hive::LocalMachine, "Software\\Firmco\\version\\x.ini", Access::Query, k, &created));
  EXPECT_FALSE(created);

  std::string s;
  uint32_t d = 0;
  EXPECT_EQ(reg::kSuccess, k.queryString("TotalVersion", s));
  EXPECT_EQ("1.0", s);
  EXPECT_EQ(reg::kSuccess, before.queryDword("n", d));
  EXPECT_EQ(3u, d);
  EXPECT_EQ(reg::kSuccess, k.enumSubkey(0, s));
  EXPECT_EQ("sub", s);

  reg::setReadOnly(false);
  ::unsetenv("KWO_REGISTRY_READONLY");
  EXPECT_EQ(reg::kSuccess, before.setString("TotalVersion", "2.0"));
}

INSTANTIATE_TEST_SUITE_P(BothSwitches, RegistryReadOnly, ::testing::Values(Switch::Call, Switch::Environment));

TEST_F(RegistryRights, AMissingStoreHasNoKeysAndTheFirstWriteCreatesIt) {
  Key k;
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "", Access::Query, k));
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::ClassesRoot, "CLSID", Access::Query, k));
  EXPECT_EQ(reg::kFileNotFound, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco"));
  EXPECT_FALSE(testsupport::fileExists(store())) << "reads must not create the store";

  reg::setReadOnly(true);
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco", Access::Full, k));
  EXPECT_FALSE(testsupport::fileExists(store()));
  reg::setReadOnly(false);

  Key made = make("Software\\Firmco");
  EXPECT_TRUE(testsupport::fileExists(store()));
  EXPECT_EQ(reg::kSuccess, made.setString("v", "x"));
}

TEST_F(RegistryRights, AStoreThatCannotBeMadeMeansNoRights) {
  // The store's folder would have to be made below a plain file: impossible even for root.
  testsupport::writeFile(dir_.file("plain"), "x");
  ::setenv("KWO_REGISTRY", dir_.file("plain/state/registry.db").c_str(), 1);
  Key k;
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco", Access::Full, k));
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software", Access::Query, k));
  EXPECT_EQ(reg::kFileNotFound, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco"));

  // The store's path names a folder: neither readable nor writable as a store.
  ASSERT_EQ(0, ::mkdir(dir_.file("folder.db").c_str(), 0755));
  ::setenv("KWO_REGISTRY", dir_.file("folder.db").c_str(), 1);
  EXPECT_EQ(reg::kAccessDenied, Key::create(Hive::LocalMachine, "Software\\Firmco", Access::Full, k));
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software", Access::Query, k));
}

}  // namespace
}  // namespace registry_test
