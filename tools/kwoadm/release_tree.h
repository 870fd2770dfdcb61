// The files of a release: a product laid out as it stands installed in its folder (the folder
// of its local descriptor), subfolders included.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace kwoadm {

struct ReleaseFile {
  std::string path;      // the file on disk
  std::string relative;  // its path below the release folder, '/'-separated ("skin/default/a.dat")
  std::string name;      // the file name, the module's key in a descriptor ("a.dat")
  std::string subPath;   // the folders between ("skin/default"), "" at the top
  std::time_t modified = 0;
};

// Every regular file below `folder`, sorted by `relative` (byte order). A file named
// `skipName` directly in `folder` is left out (the product's local descriptor). False, with
// `error` saying why, when the folder cannot be read or holds anything but regular files and
// folders (a symbolic link, a device): the control installs plain files only.
bool ListReleaseFiles(const std::string& folder, const std::string& skipName, std::vector<ReleaseFile>& files,
                      std::string& error);

}  // namespace kwoadm
