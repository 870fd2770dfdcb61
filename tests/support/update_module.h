// A module of a product as the update tests describe it: the file its cabinet holds and its
// lines in a remote descriptor. The engine fixture and the update machine both write
// descriptors from these.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct Module {
  Module(std::string key, std::string version, std::string content)
      : key(std::move(key)), version(std::move(version)), content(std::move(content)) {}

  std::string key;      // the file name in [Add]
  std::string version;  // the version in [Add]
  std::string content;  // the bytes packed into the cabinet under `key`
  std::string subPath;  // SubPath, "" for none
  int type = 0;         // 0: the control folder, else the local descriptor's folder
  int reg = 0;          // register the file once it is in place
  std::string url;      // its own URL; "": the fixture's cabinet "<key>.cab" on its server
  bool slow = false;    // that cabinet stored uncompressed and fetched through the slow path
  bool withSha256 = false;  // a Sha256 line with the hash of that cabinet (engine fixture)
  std::vector<std::pair<std::string, std::string>> extraMembers;  // more files in its cabinet
};

}  // namespace testsupport
