// Several writers at once, a store held locked by another program, and a writer killed in
// the middle: no call fails needlessly, none waits without bound, no committed value is lost.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "registry_fixture.h"

namespace registry_test {
namespace {

using reg::Access;
using reg::Hive;
using reg::Key;

class RegistryConcurrency : public RegistryTest {};

// Sets `count` values named "<tag>-<i>" in one key, each call on its own; returns how many
// calls failed.
int writeMany(const std::string& tag, int count) {
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    Key k;
    if (Key::create(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\x.ini", Access::Full, k) != reg::kSuccess ||
        k.setString(tag + "-" + std::to_string(i), std::to_string(i)) != reg::kSuccess) {
      ++failures;
    }
  }
  return failures;
}

void expectAllPresent(const std::vector<std::string>& tags, int count) {
  Key k;
  ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco\\LocalUpdate\\x.ini", Access::Query, k));
  for (const auto& tag : tags) {
    for (int i = 0; i < count; ++i) {
      std::string s;
      ASSERT_EQ(reg::kSuccess, k.queryString(tag + "-" + std::to_string(i), s)) << tag << " " << i;
      ASSERT_EQ(std::to_string(i), s);
    }
  }
  reg::Value v;
  EXPECT_EQ(reg::kNoMoreItems, k.enumValue(static_cast<uint32_t>(tags.size() * count), v));
}

TEST_F(RegistryConcurrency, TwoProcessesWritingAFreshStoreAtOnceBothSucceed) {
  // Both start on a store that does not exist yet, so they also race to create it.
  int go[2];
  ASSERT_EQ(0, ::pipe(go));
  auto child = [&](const std::string& tag) {
    return spawnChild([&] {
      ::close(go[1]);
      char c;
      if (::read(go[0], &c, 1) != 1) return 98;
      return std::min(writeMany(tag, 500), 97);
    });
  };
  pid_t a = child("a"), b = child("b");
  ::close(go[0]);
  ASSERT_EQ(2, ::write(go[1], "gg", 2));
  ::close(go[1]);
  EXPECT_EQ(0, waitChild(a)) << "failed calls in the first writer";
  EXPECT_EQ(0, waitChild(b)) << "failed calls in the second writer";
  expectAllPresent({"a", "b"}, 500);
}

TEST_F(RegistryConcurrency, ThreadsOfOneProcessWriteAtOnce) {
  make("Software\\Firmco");
  std::vector<int> failures(4, -1);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        failures[t] = writeMany("t" + std::to_string(t), 100);
        reg::releaseConnections();
      });
    }
  }
  EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), failures);
  expectAllPresent({"t0", "t1", "t2", "t3"}, 100);
}

// Another program holding the store's write lock: it takes BEGIN EXCLUSIVE, says so on
// `ready`, and commits after `holdMs` or when a byte arrives on `release`.
pid_t holdLock(const std::string& path, int ready, int release, int holdMs) {
  return spawnChild([=] {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return 1;
    if (sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) return 2;
    if (::write(ready, "L", 1) != 1) return 3;
    if (release >= 0) {
      char c;
      (void)!::read(release, &c, 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  });
}

TEST_F(RegistryConcurrency, ALockShorterThanTheBusyTimeoutIsWaitedFor) {
  Key k = make("Software\\Firmco");
  ASSERT_EQ(reg::kSuccess, k.setString("v", "before"));
  int ready[2];
  ASSERT_EQ(0, ::pipe(ready));
  reg::setBusyTimeout(3000);
  pid_t holder = holdLock(store(), ready[1], -1, 200);
  char c;
  ASSERT_EQ(1, ::read(ready[0], &c, 1));
  // The lock is held now; the write can only succeed by waiting for its release.
  EXPECT_EQ(reg::kSuccess, k.setString("v", "after"));
  Key made;
  EXPECT_EQ(reg::kSuccess, Key::create(Hive::LocalMachine, "Software\\Firmco\\new", Access::Full, made));
  EXPECT_EQ(0, waitChild(holder));
  std::string s;
  EXPECT_EQ(reg::kSuccess, k.queryString("v", s));
  EXPECT_EQ("after", s);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(RegistryConcurrency, ALockHeldPastTheBusyTimeoutGivesBusyWhileReadsGoOn) {
  Key k = make("Software\\Firmco");
  ASSERT_EQ(reg::kSuccess, k.setString("v", "before"));
  int ready[2], release[2];
  ASSERT_EQ(0, ::pipe(ready));
  ASSERT_EQ(0, ::pipe(release));
  reg::setBusyTimeout(300);
  pid_t holder = holdLock(store(), ready[1], release[0], 0);
  char c;
  ASSERT_EQ(1, ::read(ready[0], &c, 1));
  // The holder keeps the lock until told: each call below can only return by giving up.
  Key other;
  EXPECT_EQ(reg::kBusy, k.setString("v", "during"));
  EXPECT_EQ(reg::kBusy, k.deleteValue("v"));
  EXPECT_EQ(reg::kBusy, Key::create(Hive::LocalMachine, "Software\\Firmco\\new", Access::Full, other));
  EXPECT_EQ(reg::kBusy, reg::deleteKeyTree(Hive::LocalMachine, "Software\\Firmco"));
  std::string s;
  EXPECT_EQ(reg::kSuccess, k.queryString("v", s)) << "readers are not blocked by a writer";
  EXPECT_EQ("before", s);
  ASSERT_EQ(1, ::write(release[1], "R", 1));
  EXPECT_EQ(0, waitChild(holder));
  EXPECT_EQ(reg::kSuccess, k.setString("v", "after"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST_F(RegistryConcurrency, AWriterKilledMidwayLosesNothingItCommitted) {
  make("Software\\Firmco");
  int report[2];
  ASSERT_EQ(0, ::pipe(report));
  pid_t writer = spawnChild([&] {
    ::close(report[0]);
    Key k;
    if (Key::open(Hive::LocalMachine, "Software\\Firmco", Access::Full, k) != reg::kSuccess) return 1;
    for (uint32_t i = 0; i < 100000; ++i) {
      if (k.setDword("n" + std::to_string(i), i) != reg::kSuccess) return 2;
      if (::write(report[1], &i, sizeof i) != sizeof i) return 3;
    }
    return 0;
  });
  ::close(report[1]);
  uint32_t last = 0, got = 0;
  while (got < 50 && ::read(report[0], &last, sizeof last) == sizeof last) ++got;
  ASSERT_EQ(50u, got);
  ::kill(writer, SIGKILL);
  while (::read(report[0], &last, sizeof last) == sizeof last) {
  }
  ::close(report[0]);
  EXPECT_EQ(-1, waitChild(writer));

  Key k;
  ASSERT_EQ(reg::kSuccess, Key::open(Hive::LocalMachine, "Software\\Firmco", Access::Query, k));
  for (uint32_t i = 0; i <= last; ++i) {
    uint32_t d = 0;
    ASSERT_EQ(reg::kSuccess, k.queryDword("n" + std::to_string(i), d)) << i;
    ASSERT_EQ(i, d);
  }
  Key more = make("Software\\Firmco\\after");
  EXPECT_EQ(reg::kSuccess, more.setString("", "the store still takes writes"));
}

}  // namespace
}  // namespace registry_test
