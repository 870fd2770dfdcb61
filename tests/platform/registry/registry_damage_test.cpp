// Files that are not a healthy store: every call says kBadDatabase, nothing crashes, and the
// file stays byte for byte as it was (it may hold values someone still needs to recover).
#include <sqlite3.h>

#include "registry_fixture.h"

namespace registry_test {
namespace {

using reg::Access;
using reg::Hive;
using reg::Key;

class RegistryDamage : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    ASSERT_EQ(0, ::mkdir(dir_.file("state").c_str(), 0755));
  }

  // Every kind of call on the damaged store, then the file compared with `bytes`.
  void expectBadAndUntouched(const std::string& bytes) {
    Key k;
    EXPECT_EQ(reg::kBadDatabase, Key::open(Hive::LocalMachine, "Software\\Firmco", Access::Query, k));
    EXPECT_EQ(reg::kBadDatabase, Key::open(Hive::ClassesRoot, "", Access::Query, k));
    EXPECT_EQ(reg::kBadDatabase, Key::create(Hive::LocalMachine, "Software\\Firmco\\new", Access::Full, k));
    EXPECT_EQ(reg::kBadDatabase, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco"));
    reg::setReadOnly(true);
    EXPECT_EQ(reg::kBadDatabase, Key::create(Hive::LocalMachine, "Software\\Firmco\\new", Access::Query, k));
    reg::setReadOnly(false);
    reg::releaseConnections();
    EXPECT_TRUE(testsupport::readFile(store()) == bytes) << "the damaged file was changed";
  }
};

TEST_F(RegistryDamage, AFileThatIsNoDatabaseIsReportedAndLeftAlone) {
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage += "this is not a database " + std::to_string(i) + "\n";
  testsupport::writeFile(store(), garbage);
  expectBadAndUntouched(garbage);
}

TEST_F(RegistryDamage, SomeoneElsesDatabaseIsReportedAndLeftAlone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(store().c_str(), &db));
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, "CREATE TABLE games(name TEXT); INSERT INTO games VALUES('chess');",
                                    nullptr, nullptr, nullptr));
  sqlite3_close(db);
  expectBadAndUntouched(testsupport::readFile(store()));
}

TEST_F(RegistryDamage, AStoreWithDamagedPagesIsReportedAndLeftAlone) {
  for (int i = 0; i < 200; ++i) {
    Key k = make("Software\\Firmco\\LocalUpdate\\product" + std::to_string(i) + ".ini");
    ASSERT_EQ(reg::kSuccess, k.setString("/opt/target/file.dll", std::string(100, 'x')));
  }
  reg::releaseConnections();  // the last connection folds the log into the file
  ASSERT_FALSE(testsupport::fileExists(store() + "-wal"));
  std::string bytes = testsupport::readFile(store());
  ASSERT_GT(bytes.size(), 8192u);
  // Keep the header page (the file is still recognisably ours) and wreck every other page.
  for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
  testsupport::writeFile(store(), bytes);
  expectBadAndUntouched(bytes);
}

TEST_F(RegistryDamage, AnEmptyFileIsAnEmptyStore) {
  testsupport::writeFile(store(), "");
  Key k;
  EXPECT_EQ(reg::kFileNotFound, Key::open(Hive::LocalMachine, "Software", Access::Query, k));
  Key made = make("Software\\Firmco");
  EXPECT_EQ(reg::kSuccess, made.setString("v", "x"));
}

}  // namespace
}  // namespace registry_test
