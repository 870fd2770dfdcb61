/*
 * Tests isFileInUse, which reports whether a file is open, mapped or loaded by this or another
 * process. SetUp writes player.dll into a fresh folder for each test. Other processes come from
 * ForkedChild; each lambda returns whether its open or mmap worked, and the test asserts ready()
 * before it checks the file.
 */
#include "platform/fs/in_use.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/process/module_path.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

using platform::fs::isFileInUse;

class InUseTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::writeFile(path_, "installed module"); }
  testsupport::TempDir dir_;
  // Members initialize in declaration order, so dir_ exists before path_ asks it for a file name.
  std::string path_ = dir_.file("player.dll");
};

TEST_F(InUseTest, MissingAndClosedFilesAreNotInUse) {
  EXPECT_FALSE(isFileInUse(dir_.file("absent.dll")));
  EXPECT_FALSE(isFileInUse(""));
  EXPECT_FALSE(isFileInUse(path_));
}

TEST_F(InUseTest, OwnOpenDescriptorCountsUnlessTheCallerNamesIt) {
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(isFileInUse(path_));
  // Naming fd in the ignored list makes the check skip the caller's own descriptor.
  int ignored[] = {fd};
  EXPECT_FALSE(isFileInUse(path_, ignored));
  ::close(fd);
  EXPECT_FALSE(isFileInUse(path_));
}

TEST_F(InUseTest, OwnExecutableIsInUseAsALoadedModule) {
  EXPECT_TRUE(isFileInUse(platform::executablePath()));
}

TEST_F(InUseTest, AFileHeldOpenByAnotherProcess) {
  // A local copy lets the lambda capture the path by value instead of capturing this.
  const std::string path = path_;
  testsupport::ForkedChild child([path] { return ::open(path.c_str(), O_RDWR) >= 0; });
  ASSERT_TRUE(child.ready());
  EXPECT_TRUE(isFileInUse(path_));
  // Another path to the same file is the same file.
  std::string link = dir_.file("link.dll");
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  // A hard link shares the inode, so it reports in use too.
  EXPECT_TRUE(isFileInUse(link));
  child.kill();
  EXPECT_FALSE(isFileInUse(path_));
}

// The descriptor is closed right after mmap, so only the mapping keeps the file in use.
TEST_F(InUseTest, AFileMappedByAnotherProcessWithItsDescriptorClosed) {
  const std::string path = path_;
  testsupport::ForkedChild child([path] {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    void* p = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    return p != MAP_FAILED;
  });
  ASSERT_TRUE(child.ready());
  EXPECT_TRUE(isFileInUse(path_));
  child.exitNormally();
  EXPECT_FALSE(isFileInUse(path_));
}

}  // namespace
