/*
 * Tests NamedMutex, a lock named by a string that is visible to other processes and is backed by
 * entries in a session folder. Each test points XDG_RUNTIME_DIR at a fresh temporary folder and
 * restores or unsets it afterwards. The cases check several things: alreadyExisted stays true
 * while any handle to the name is open, a move carries the name and destruction frees it,
 * different names stay distinct, ownership is counted per handle, forked processes see each
 * other's names, the fallback to a private folder under /tmp works, and a session folder the user
 * does not own is refused.
 */
#include "platform/sync/named_mutex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using platform::sync::NamedMutex;

// One fixed name is shared by most tests. The per-test session folder keeps it from clashing with
// other tests.
const char kGuard[] = "{7249F7B1-DB21-1821-DB2E-7620A55B0712}";

// Each test gets its own session folder, so tests running side by side never share names.
class NamedMutexTest : public ::testing::Test {
 protected:
  // hadOld_ tells "unset" apart from "set to empty", so TearDown can put back exactly what it
  // found.
  void SetUp() override {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadOld_ = old != nullptr;
    if (old) old_ = old;
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (hadOld_) setenv("XDG_RUNTIME_DIR", old_.c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
  }
  testsupport::TempDir dir_;
  bool hadOld_ = false;
  std::string old_;
};

TEST_F(NamedMutexTest, AlreadyExistedWhileAnyHandleOfThisProcessIsOpen) {
  NamedMutex first = NamedMutex::create(kGuard);
  ASSERT_TRUE(first.isOpen()) << first.error();
  EXPECT_FALSE(first.alreadyExisted());
  NamedMutex second = NamedMutex::create(kGuard);
  ASSERT_TRUE(second.isOpen());
  EXPECT_TRUE(second.alreadyExisted());
  // Closing the first handle does not free the name, because second still refers to it.
  first.close();
  // The name lives on while the second handle is open.
  EXPECT_TRUE(NamedMutex::create(kGuard).alreadyExisted());
  second.close();
  // Once no handle is open, a new create finds the name free again.
  EXPECT_FALSE(NamedMutex::create(kGuard).alreadyExisted());
}

TEST_F(NamedMutexTest, MovingAHandleKeepsTheNameAndDestructionFreesIt) {
  NamedMutex target;
  {
    NamedMutex made = NamedMutex::create(kGuard, true);
    target = std::move(made);
    // The moved-from handle is closed, so leaving the block frees nothing.
    EXPECT_FALSE(made.isOpen());
  }
  // Ownership travels with the handle through the move.
  EXPECT_TRUE(target.owned());
  EXPECT_TRUE(NamedMutex::create(kGuard).alreadyExisted());
  // Assigning an empty handle closes the old one, and that frees the name.
  target = NamedMutex();
  EXPECT_FALSE(NamedMutex::create(kGuard).alreadyExisted());
}

TEST_F(NamedMutexTest, NamesAreCaseSensitiveAndSeparatorsAreSafe) {
  const std::string longA(1000, 'a');
  // The two long names differ only in their last character, so each must get its own mutex.
  const std::string longB = std::string(999, 'a') + "b";
  const char* names[] = {"a/b", "a\\b", "a%2Fb", "A/B", "../escape", "..", "\xe4\xb8\xad", longA.c_str(),
                         longB.c_str(), "{1682C9C3-AF47-4217-BC4D-0263D34D146d}",
                         "{1682C9C3-AF47-4217-BC4D-0263D34D146D}"};
  std::vector<NamedMutex> held;
  for (const char* name : names) {
    held.push_back(NamedMutex::create(name));
    ASSERT_TRUE(held.back().isOpen()) << name;
    EXPECT_FALSE(held.back().alreadyExisted()) << name;
  }
  for (const char* name : names) EXPECT_TRUE(NamedMutex::create(name).alreadyExisted()) << name;
  // Nothing was written outside the session folder.
  struct stat st {};
  // If "../escape" were taken as a path, it would leave a file one level above the mutex entries,
  // at this spot. The test expects none there.
  EXPECT_NE(::stat((dir_.path() + "escape.mutex").c_str(), &st), 0);
}

TEST_F(NamedMutexTest, EmptyNameIsRefused) {
  NamedMutex m = NamedMutex::create("");
  EXPECT_FALSE(m.isOpen());
  // Creating with an empty name fails with EINVAL, not with a generic error.
  EXPECT_EQ(m.error(), EINVAL);
}

TEST_F(NamedMutexTest, OwnershipBelongsToOneHandleAndCounts) {
  NamedMutex owner = NamedMutex::create(kGuard, true);
  ASSERT_TRUE(owner.owned());
  NamedMutex other = NamedMutex::create(kGuard, true);  // exists already: no ownership
  EXPECT_TRUE(other.alreadyExisted());
  EXPECT_FALSE(other.owned());
  // A handle that does not own the mutex can neither lock it nor unlock it.
  EXPECT_FALSE(other.tryLock());
  EXPECT_FALSE(other.unlock());
  EXPECT_TRUE(owner.tryLock());  // recursive
  EXPECT_TRUE(owner.unlock());
  // After one unlock of two locks, the owner still holds it once, so the other handle stays locked
  // out.
  EXPECT_FALSE(other.tryLock());  // still owned once
  EXPECT_TRUE(owner.unlock());
  EXPECT_FALSE(owner.owned());
  EXPECT_TRUE(other.tryLock());
  // The roles are now swapped, so the former owner cannot take the lock back.
  EXPECT_FALSE(owner.tryLock());
  other.close();  // closing releases ownership
  // Closing the other handle released its ownership, so the first handle can take it again.
  EXPECT_TRUE(owner.tryLock());
}

TEST_F(NamedMutexTest, AnotherProcessHoldingTheNameIsSeenUntilItEnds) {
  for (bool killed : {false, true}) {
    // The mutex is allocated and never freed, so the child holds the name until the child itself
    // ends. The child reports whether it made the name and owns it.
    testsupport::ForkedChild child([] {
      auto* m = new NamedMutex(NamedMutex::create(kGuard, true));
      return m->isOpen() && !m->alreadyExisted() && m->owned();
    });
    ASSERT_TRUE(child.ready());
    {
      NamedMutex mine = NamedMutex::create(kGuard, true);
      EXPECT_TRUE(mine.alreadyExisted());
      EXPECT_FALSE(mine.owned());
      EXPECT_FALSE(mine.tryLock());
    }
    // Whether the child ends by being killed or by exiting normally, the name must be free
    // afterwards.
    if (killed) child.kill();
    else child.exitNormally();
    NamedMutex after = NamedMutex::create(kGuard, true);
    EXPECT_FALSE(after.alreadyExisted()) << (killed ? "killed" : "exited");
    EXPECT_TRUE(after.owned());
  }
}

TEST_F(NamedMutexTest, ThisProcessHoldingTheNameIsSeenByAnother) {
  {
    NamedMutex mine = NamedMutex::create(kGuard, true);
    testsupport::ForkedChild observer([] {
      NamedMutex m = NamedMutex::create(kGuard);
      // The observer must see the name as existing and must fail to take it while this process
      // owns it.
      return m.alreadyExisted() && !m.tryLock();
    });
    EXPECT_TRUE(observer.ready());
  }  // the observer (which shares the handle it inherited) is gone before the handle closes
  // The parent's handle is now closed, so a new observer must find the name free.
  testsupport::ForkedChild observer([] { return !NamedMutex::create(kGuard).alreadyExisted(); });
  EXPECT_TRUE(observer.ready());
}

TEST_F(NamedMutexTest, FallsBackToAPrivateFolderInTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  // The fallback folder is keyed by the effective uid, so different users never share it.
  std::string expected = "/tmp/kwo-" + std::to_string(geteuid()) + "/";
  EXPECT_EQ(NamedMutex::sessionFolder(), expected);
  std::string name = "kwo-test-fallback-" + std::to_string(getpid());
  NamedMutex a = NamedMutex::create(name);
  ASSERT_TRUE(a.isOpen());
  EXPECT_FALSE(a.alreadyExisted());
  EXPECT_TRUE(NamedMutex::create(name).alreadyExisted());
  struct stat st {};
  // lstat inspects the folder itself, not something a link might point to, and the folder must
  // allow access only to its owner.
  ASSERT_EQ(::lstat(expected.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(NamedMutexTest, RefusesASessionFolderThatIsNotThisUsers) {
  // A folder planted by someone else, or a link to one, must not be used.
  std::string planted = dir_.path() + "kwo-mutex";
  ASSERT_EQ(::mkdir(planted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(planted.c_str(), 12345, 12345), 0);
  NamedMutex m = NamedMutex::create(kGuard);
  EXPECT_FALSE(m.isOpen());
  // A folder owned by another uid makes create fail with EACCES.
  EXPECT_EQ(m.error(), EACCES);
  ASSERT_EQ(::rmdir(planted.c_str()), 0);
  testsupport::TempDir elsewhere;
  // A symbolic link in place of the folder is also refused, even though it points to a folder the
  // user made.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), planted.c_str()), 0);
  EXPECT_FALSE(NamedMutex::create(kGuard).isOpen());
}

}  // namespace
