/*
 * Walks a release folder recursively and gathers each regular file with its '/'-separated relative
 * path, name, subfolder and modification time. The whole listing fails on the first link, device
 * or read error.
 */
#include "release_tree.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kwoadm {

namespace fs = std::filesystem;

bool ListReleaseFiles(const std::string& folder, const std::string& skipName, std::vector<ReleaseFile>& files,
                      std::string& error) {
  files.clear();
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = "the release folder " + folder + " is not a folder";
    return false;
  }
  // Without follow options the iterator does not enter linked folders, and symlink_status below
  // shows a link as a link so it is refused.
  fs::recursive_directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    fs::file_status status = entry.symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(status)) continue;
    std::string relative = fs::relative(entry.path(), folder, ec).generic_string();
    if (ec) break;
    // This check comes before the skip, so even an entry named skipName must be a regular file.
    if (!fs::is_regular_file(status)) {
      error = "the release holds " + relative +
              ", which is not a regular file (a link or a device): only plain files can be published";
      return false;
    }
    // Compared with the whole relative path, so a plain name matches only a file directly in
    // folder.
    if (relative == skipName) continue;
    ReleaseFile file;
    file.path = entry.path().string();
    file.relative = relative;
    std::size_t slash = relative.rfind('/');
    file.name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    file.subPath = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    auto time = fs::last_write_time(entry.path(), ec);
    if (ec) break;
    file.modified = std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(time));
    files.push_back(std::move(file));
  }
  if (ec) {
    error = "cannot read the release folder " + folder + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.relative < b.relative; });
  return true;
}

}  // namespace kwoadm
