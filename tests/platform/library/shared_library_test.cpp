// Loading shared objects: a path names exactly that file (a relative one is not looked up in the
// loader's search order), a bare name is, failures carry the loader's text, and the library
// stays loaded as long as its owner (or for good after keepLoaded).
#include "platform/library/shared_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

using platform::SharedLibrary;

// The C maths library, present on every machine this builds on.
constexpr const char* kSystemLibrary = "libm.so.6";

class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& path) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~CurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST(SharedLibrary, ABareNameIsFoundInTheLoadersSearchOrder) {
  std::string error;
  SharedLibrary library = SharedLibrary::openByName(kSystemLibrary, &error);
  ASSERT_TRUE(library.loaded()) << error;
  EXPECT_NE(library.symbol("cos"), nullptr);
  EXPECT_EQ(library.symbol("no_such_export_anywhere"), nullptr);

  SharedLibrary moved = std::move(library);
  EXPECT_FALSE(library.loaded());
  EXPECT_NE(moved.symbol("cos"), nullptr);
}

TEST(SharedLibrary, ARelativePathIsTheFileInTheCurrentFolderOnly) {
  testsupport::TempDir dir;
  CurrentFolder here(dir.path());

  // Not in this folder: the loader's search order must not supply some other file of that name.
  std::string error;
  EXPECT_FALSE(SharedLibrary::openFile(kSystemLibrary, &error).loaded());
  EXPECT_NE(error.find(kSystemLibrary), std::string::npos) << error;

  // A copy of the maths library this test itself runs with, under a name of our own.
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &info), 0);
  std::filesystem::copy_file(info.dli_fname, dir.file("copy.so"));
  SharedLibrary copy = SharedLibrary::openFile("copy.so", &error);
  ASSERT_TRUE(copy.loaded()) << error;
  EXPECT_NE(copy.symbol("cos"), nullptr);
}

TEST(SharedLibrary, FilesThatAreNotLibrariesFailWithTheLoadersText) {
  testsupport::TempDir dir;
  testsupport::writeFile(dir.file("text.so"), "not an object file\n");
  const std::string cases[] = {dir.file("text.so"), dir.file("missing.so"), dir.path(), ""};
  for (const std::string& path : cases) {
    std::string error;
    EXPECT_FALSE(SharedLibrary::openFile(path, &error).loaded()) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
}

}  // namespace
