/*
 * Derives the control's file names and folders from the local descriptor path, the remote URL and
 * the control folder, and checks whether paths built from descriptor text stay inside their
 * folders. The checks work on text alone. splitResolved reduces a path to segments, with ".", ".."
 * and empty segments worked out. ResolvedPath joins those segments back, and ResolvesInside
 * compares two segment lists. ResolveModulePaths joins these for one [Add] entry: GetTargetFolder
 * supplies the folder, and the entry is accepted only when the key, the folder, the staged path
 * and the target path all pass.
 */
#include "updatecontrol/model/descriptors.h"

#include <vector>

#include "platform/ini/ini.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/config/control_config.h"

namespace kwoupgrade {

std::string GetControlFolder() { return controlModuleFolder(); }

std::string ControlFolderOf(const UpdateControlState& state) {
  // The state's own folder wins. An empty one falls back to the module's folder, which may itself
  // be "".
  return state.controlFolder.empty() ? GetControlFolder() : state.controlFolder;
}

std::string DescriptorName(std::string_view localIniPath) {
  std::size_t slash = localIniPath.find_last_of("/\\");
  // "C:\\a\\b.ini" gives "b.ini"; a path ending in a separator gives "".
  return std::string(slash == std::string_view::npos ? localIniPath : localIniPath.substr(slash + 1));
}

std::string ToSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string LocalDescriptorFolder(std::string_view localIniPath) {
  std::string path = ToSlashes(localIniPath);
  std::size_t slash = path.rfind('/');
  // "a\\b\\c.ini" gives "a/b/"; a bare "c.ini" gives "".
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string UrlLastSegment(std::string_view url) {
  std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string StagingFolder(const std::string& controlFolder, std::string_view localIniPath) {
  std::string name = DescriptorName(localIniPath);
  // "up.v2.ini" becomes "up.v2", so its staging folder is controlFolder + "MyTemp/up.v2/". A name
  // without a dot stays whole.
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return controlFolder + kStagingRootName + name + "/";
}

std::string UpdateDataFilePath(const std::string& controlFolder) { return controlFolder + kUpdateDataFileName; }

std::string BaseDescriptorPath(const std::string& controlFolder) { return controlFolder + kBaseDescriptorName; }

std::string GetTargetFolder(const UpdateControlState& state, const std::string& descriptorCopy,
                            const std::string& fileName) {
  std::string subPath = platform::ini::readString(descriptorCopy, fileName, "SubPath");
  int type = platform::ini::readInt(descriptorCopy, fileName, "Type", 0);
  // The base folder is chosen by Type exactly as ResolveModulePaths chooses it, so the two stay
  // comparable.
  std::string folder = ToSlashes((type != 0 ? state.iniFolder : state.controlFolder) + subPath);
  std::string collapsed;
  collapsed.reserve(folder.size() + 1);
  // Trace of "a///b": the '/' at index 1 is kept and index 2 skipped, then the '/' at index 3 is
  // kept, giving "a//b".
  for (std::size_t i = 0; i < folder.size(); ++i) {
    collapsed += folder[i];
    if (folder[i] == '/' && i + 1 < folder.size() && folder[i + 1] == '/') ++i;  // a pair becomes one
  }
  // An empty base and SubPath yield "/".
  if (collapsed.empty() || collapsed.back() != '/') collapsed += '/';
  return collapsed;
}

namespace {

// For an absolute path, names never hold ".."; for a relative one, ".." can appear only before
// every other name.
struct Segments {
  bool absolute = false;
  std::vector<std::string> names;  // a relative path may keep leading ".." segments
};

Segments splitResolved(std::string_view path) {
  std::string text = ToSlashes(path);
  Segments out;
  out.absolute = !text.empty() && text.front() == '/';
  std::size_t start = 0;
  // Using <= reads the text after the last '/' as well; the empty segments this yields for "" or a
  // final '/' are skipped below.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // "a/../../b" gives ["..", "b"], while "/../x" gives ["x"].
      if (!out.names.empty() && out.names.back() != "..") out.names.pop_back();
      else if (!out.absolute) out.names.push_back(name);  // "/.." stays "/"
      continue;
    }
    out.names.push_back(std::move(name));
  }
  return out;
}

// The last segment of a key names the file: it must be a name, not a folder.
bool namesAFile(std::string_view key) {
  std::string text = ToSlashes(key);
  if (text.empty() || text.back() == '/') return false;
  // The text after the last '/', or the whole key when it has none.
  std::string last = text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1);
  return last != "." && last != "..";
}

}  // namespace

// "./a//b/../c" gives "a/c"; "" and "a/.." give "."; "/" stays "/".
std::string ResolvedPath(std::string_view path) {
  Segments segments = splitResolved(path);
  std::string out = segments.absolute ? "/" : "";
  for (std::size_t i = 0; i < segments.names.size(); ++i) {
    if (i != 0) out += '/';
    out += segments.names[i];
  }
  return out.empty() ? "." : out;
}

bool ResolvesInside(std::string_view path, std::string_view folder) {
  Segments inner = splitResolved(path);
  Segments outer = splitResolved(folder);
  // Strictly below needs at least one more segment, and an absolute path never lies inside a
  // relative folder or the reverse.
  if (inner.absolute != outer.absolute || inner.names.size() <= outer.names.size()) return false;
  for (std::size_t i = 0; i < outer.names.size(); ++i)
    if (inner.names[i] != outer.names[i]) return false;
  // Leading ".." segments can match a relative folder's prefix and still escape it: "../../x"
  // against ".." fails here.
  for (std::size_t i = outer.names.size(); i < inner.names.size(); ++i)
    if (inner.names[i] == "..") return false;
  return true;
}

bool ShortcutIconFits(const std::string& controlFolder, std::string_view icon) {
  // With the folder "/opt/c/", the icon "icons/a.png" is accepted; "../a.png" resolves to
  // "/opt/a.png" and is refused.
  return namesAFile(icon) && ResolvesInside(controlFolder + std::string(icon), controlFolder);
}

ModulePaths ResolveModulePaths(const UpdateControlState& state, const std::string& descriptorCopy,
                               const std::string& stagingFolder, const std::string& key) {
  ModulePaths paths;
  paths.targetFolder = GetTargetFolder(state, descriptorCopy, key);
  paths.staged = stagingFolder + key;
  paths.target = paths.targetFolder + key;
  int type = platform::ini::readInt(descriptorCopy, key, "Type", 0);
  const std::string& base = type != 0 ? state.iniFolder : state.controlFolder;
  // An empty SubPath leaves the target folder equal to its base, which is where it belongs.
  bool folderInside = ResolvedPath(paths.targetFolder) == ResolvedPath(base) ||
                      ResolvesInside(paths.targetFolder, base);
  // A key such as "../x" fails on the staged check even when its target path would stay inside.
  paths.accepted = namesAFile(key) && folderInside && ResolvesInside(paths.staged, stagingFolder) &&
                   ResolvesInside(paths.target, paths.targetFolder);
  return paths;
}

}  // namespace kwoupgrade
