// Whether a path built from descriptor text stays in its folder, worked out on the text alone.
#include <gtest/gtest.h>

#include "updatecontrol/model/descriptors.h"

namespace kwoupgrade::test {

namespace {

TEST(DescriptorPaths, ResolvesInsideItsFolder) {
  struct Case {
    std::string path;
    std::string folder;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"/c/alpha.dat", "/c/", true},
      {"/c/sub/deep/alpha.dat", "/c", true},
      {"/c/sub\\deep\\alpha.dat", "/c/", true},
      {"/c/x/../alpha.dat", "/c/", true},
      {"/c//./alpha.dat", "/c/", true},
      {"/c/", "/c/", false},                 // the folder itself
      {"/c/x/..", "/c/", false},             // back to the folder itself
      {"/c/../alpha.dat", "/c/", false},
      {"/c/..\\alpha.dat", "/c/", false},
      {"/c/x/../../../etc/passwd", "/c/", false},
      {"/c/../c2/alpha.dat", "/c/", false},  // a sibling sharing the prefix
      {"/c2/alpha.dat", "/c", false},
      {"/../../c/alpha.dat", "/c/", true},   // ".." above the root stays at the root
      {"c/alpha.dat", "/c/", false},         // relative against absolute
      {"../alpha.dat", "", false},
      {"alpha.dat", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResolvesInside(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
  }
}

TEST(DescriptorPaths, ResolvedPathWorksOnTheTextAlone) {
  EXPECT_EQ(ResolvedPath("/a/b/../c/./d//e"), "/a/c/d/e");
  EXPECT_EQ(ResolvedPath("a\\..\\..\\b"), "../b");
  EXPECT_EQ(ResolvedPath("/.."), "/");
  EXPECT_EQ(ResolvedPath("x/.."), ".");
}

}  // namespace

}  // namespace kwoupgrade::test
