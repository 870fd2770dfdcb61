// An install killed at any moment never leaves a target missing or partial: each target is
// entirely old or entirely new after the kill, and the next UpdateLocal completes the update
// with no records, pending replacements or temporary copies left, and every version written. A full disk during a copy
// fails that file cleanly and leaves its target as it was.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "records_fixture.h"
#include "support/other_filesystem.h"
#include "updatecontrol/install/local_update.h"
#include "updatecontrol/install/staging.h"

namespace kwoupgrade::test {

namespace {

constexpr int kModules = 4;

class InterruptedInstall : public RecordsTest {
 protected:
  std::string oldBytes(int k) const { return std::string(size_, static_cast<char>('a' + k)) + "old"; }
  std::string newBytes(int k) const { return std::string(size_ + 7, static_cast<char>('A' + k)) + "new"; }
  std::string target(int k) const { return targets_ + "m" + std::to_string(k) + ".dll"; }
  std::string staged(int k) const { return stage + "m" + std::to_string(k) + ".dll"; }

  // Old targets, staged new files and the records of a run that found nothing in use.
  void recordUpdate(const std::string& targetFolder, std::size_t size) {
    targets_ = targetFolder;
    size_ = size;
    for (int k = 0; k < kModules; ++k) {
      testsupport::writeFile(target(k), oldBytes(k));
      testsupport::writeFile(staged(k), newBytes(k));
      setText(kLocalUpdateKey, target(k), staged(k));
      setText(kVersionKey, "m" + std::to_string(k) + ".dll", "3.0.0." + std::to_string(k));
    }
    setText(kVersionKey, "TotalVersion", "3.0.0.0");
  }

  // UpdateLocal in a child on the real clock, killed with SIGKILL after `delayMs`.
  void runAndKill(int delayMs) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      platform::setClock(nullptr);
      // The log thread lives only in the parent: leave its owner alone here.
      new std::shared_ptr<UpdateLog>(std::move(state.log));
      UpdateLocal(state, "");
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  void expectEachTargetWhole(bool mustBeNew) {
    for (int k = 0; k < kModules; ++k) {
      SCOPED_TRACE(target(k));
      ASSERT_TRUE(testsupport::fileExists(target(k))) << "target missing";
      std::string bytes = testsupport::readFile(target(k));
      if (mustBeNew) {
        EXPECT_TRUE(bytes == newBytes(k)) << "not the new file, " << bytes.size() << " bytes";
      } else {
        EXPECT_TRUE(bytes == oldBytes(k) || bytes == newBytes(k)) << "partial: " << bytes.size() << " bytes";
      }
    }
  }

  void expectNothingLeft() {
    EXPECT_FALSE(keyExists(kLocalUpdateKey));
    EXPECT_FALSE(keyExists(kVersionKey));
    EXPECT_TRUE(platform::fs::listPendingReplacements().empty());
    for (const auto& entry : std::filesystem::directory_iterator(targets_)) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.rfind("~kwocopy.", 0), std::string::npos) << "left beside the targets: " << name;
    }
    for (int k = 0; k < kModules; ++k) EXPECT_FALSE(testsupport::fileExists(staged(k)));
    EXPECT_EQ(ini("Global", "TotalVersion"), "3.0.0.0");
    // Each file's version too, whenever the kill came (after its move, its record no longer counts).
    for (int k = 0; k < kModules; ++k) {
      const std::string name = "m" + std::to_string(k) + ".dll";
      EXPECT_EQ(ini("File", name), "3.0.0." + std::to_string(k)) << name;
    }
  }

  void killAtManyPoints(const std::string& targetFolder, std::size_t size, int kills, int stepMs) {
    for (int i = 0; i < kills; ++i) {
      SCOPED_TRACE("killed after " + std::to_string(i * stepMs) + " ms");
      std::filesystem::remove_all(targetFolder);
      std::filesystem::create_directories(targetFolder);
      reg::deleteKeyTree(reg::Hive::LocalMachine, kLocalUpdateKey);
      reg::deleteKeyTree(reg::Hive::LocalMachine, kVersionKey);
      testsupport::writeFile(localIni, "[Global]\r\nTotalVersion=2.0.0.0\r\n");
      recordUpdate(targetFolder, size);

      runAndKill(i * stepMs);
      expectEachTargetWhole(false);
      // Recovery: the next UpdateLocal (here on the virtual clock) finishes what was recorded.
      UpdateLocal(state, "");
      expectEachTargetWhole(true);
      expectNothingLeft();
      if (HasFailure()) return;
    }
  }

  std::string targets_;
  std::size_t size_ = 0;
};

TEST_F(InterruptedInstall, KilledOnOneFilesystemEveryTargetIsOldOrNew) {
  // Four modules with a pause of 100 ms each: kills from the start to past the end.
  killAtManyPoints(app + "bin/", 64 * 1024, 14, 35);
}

TEST_F(InterruptedInstall, KilledAcrossFilesystemsEveryTargetIsOldOrNew) {
  testsupport::OtherFilesystem other("64m");
  if (!other.available()) GTEST_SKIP() << other.reason();
  killAtManyPoints(other.path() + "bin/", 3 * 1024 * 1024, 6, 15);
}

// What a copy killed part way leaves beside its target goes at the next UpdateLocal.
TEST_F(InterruptedInstall, StrayCopiesOfAKilledCopyAreRemovedNextTime) {
  std::string folder = app + "bin/";
  std::filesystem::create_directories(folder);
  recordUpdate(folder, 1024);
  testsupport::writeFile(folder + "~kwocopy.Ab12Cd.tmp", "half a copy");
  testsupport::writeFile(folder + "~other.tmp", "not ours");
  EXPECT_EQ(UpdateLocal(state, ""), 1);
  expectEachTargetWhole(true);
  EXPECT_FALSE(testsupport::fileExists(folder + "~kwocopy.Ab12Cd.tmp"));
  EXPECT_EQ(testsupport::readFile(folder + "~other.tmp"), "not ours");
  expectNothingLeft();
}

// A copy onto a full filesystem (a small tmpfs in a mount namespace of its own) fails, leaves
// the old target and no temporary copy, and keeps the staged file for a later attempt.
TEST_F(InterruptedInstall, AFullDiskFailsTheCopyAndKeepsTheTarget) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  std::string tiny = dir.file("tiny");
  std::filesystem::create_directories(tiny);
  std::string source = stage + "big.dll";
  testsupport::writeFile(source, std::string(3 * 1024 * 1024, 'N'));
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(11);
    if (::mount("kwotest", tiny.c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) ::_exit(12);
    std::string target = tiny + "/big.dll";
    testsupport::writeFile(target, std::string(600 * 1024, 'o'));
    if (MoveFileReplacing(source, target)) ::_exit(1);
    if (testsupport::readFile(target) != std::string(600 * 1024, 'o')) ::_exit(2);
    for (const auto& entry : std::filesystem::directory_iterator(tiny))
      if (entry.path().filename() != "big.dll") ::_exit(3);
    if (!testsupport::fileExists(source)) ::_exit(4);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: moved, 2: target changed, 3: a copy left, 4: source gone, 1x: no mount";
}

}  // namespace

}  // namespace kwoupgrade::test
