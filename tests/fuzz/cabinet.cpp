// Cabinet extraction with its path guard (updatecontrol/install/cabinet): any package, unpacked
// into a staging folder two levels below a scratch folder, writes nothing outside the staging
// folder and leaves no temporary file behind; a member name the guard accepts lies inside it.
#include <filesystem>
#include <string>

#include "platform/text/text.h"
#include "support/fuzz_check.h"
#include "support/path_inside.h"
#include "updatecontrol/install/cabinet.h"

namespace {

// Every entry below `root` is the package, one of the staging folder's parents, or lies in the
// staging folder; none is a left-over "~cab*.tmp" (unless a member may itself be named so).
void checkWritten(const std::string& root, const std::string& package, const std::string& staging,
                  bool memberNamedLikeTemp) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    FUZZ_CHECK(memberNamedLikeTemp || !(name.starts_with("~cab") && name.ends_with(".tmp")));
    if (path == package || (entry.is_directory() && fuzzsupport::insideOrAt(staging, path))) continue;
    FUZZ_CHECK(fuzzsupport::strictlyInside(path, staging));
    FUZZ_CHECK(entry.is_regular_file() || entry.is_directory());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string root = fuzzsupport::freshFolder("cabinet");
  const std::string package = root + "package.cab";
  const std::string staging = root + "control/MyTemp/product/";
  fuzzsupport::writeBytes(package, fuzzsupport::bytesOf(data, size));
  (void)kwoupgrade::ExtractCabinet(package, staging);
  // A member may be named "~cab….tmp" itself; then a file of that name is its content.
  const bool memberNamedLikeTemp = fuzzsupport::bytesOf(data, size).find("~cab") != std::string::npos;
  checkWritten(root, package, staging, memberNamedLikeTemp);

  // The input also as one stored name, in both name encodings.
  const std::string name(fuzzsupport::bytesOf(data, std::min<std::size_t>(size, 300)));
  for (bool utf8 : {false, true}) {
    const std::string path = kwoupgrade::StagedMemberPath(staging, name, utf8);
    if (path.empty()) continue;
    FUZZ_CHECK(fuzzsupport::strictlyInside(path, staging));
    FUZZ_CHECK(platform::utf8Length(path) <= kwoupgrade::kMaxStagedNameChars);
  }
  return 0;
}
