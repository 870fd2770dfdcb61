// A fresh folder per test (or per fixture, per test program), removed with everything in it
// when the object ends; and whole-file helpers.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  // In the system's temporary folder.
  TempDir();
  // In `parent` (a folder that exists).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder, with a trailing '/'.
  const std::string& path() const { return path_; }
  // path() + name
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
// The lines of a text file, without their line ends; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

}  // namespace testsupport
