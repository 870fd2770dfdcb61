// Names and folders the update control derives from its descriptors (the local descriptor
// path, the remote descriptor URL and the control's own folder), and the target folder of an
// [Add] entry. Linux paths: '/' separates, folders end in '/'; where a name may hold either
// separator, both are accepted.
#pragma once

#include <string>
#include <string_view>

namespace kwoupgrade {

struct UpdateControlState;

// Fixed names in the control folder and below it.
inline constexpr const char* kUpdateDataFileName = "Update_Data.ini";
inline constexpr const char* kBaseDescriptorName = "veltra_base_update.ini";
inline constexpr const char* kStagingRootName = "MyTemp/";

// The folder of the control's own file, ending in '/'; "" when it cannot be found.
std::string GetControlFolder();

// The control folder of `state`, or GetControlFolder() when the state has none yet.
std::string ControlFolderOf(const UpdateControlState& state);

// The text after the last '/' or '\' of a path (the whole text when it has neither).
std::string DescriptorName(std::string_view localIniPath);

// The local descriptor path with every '\' turned into '/'.
std::string ToSlashes(std::string_view path);

// The local descriptor folder: the path (with '\' as '/') up to and including its last '/';
// "" when the path has no folder part.
std::string LocalDescriptorFolder(std::string_view localIniPath);

// The last segment of a URL: the text after its last '/'.
std::string UrlLastSegment(std::string_view url);

// controlFolder + "MyTemp/" + the descriptor's file name without the part from its last '.'
// + "/".
std::string StagingFolder(const std::string& controlFolder, std::string_view localIniPath);

// "Update_Data.ini" and "veltra_base_update.ini" in the control folder.
std::string UpdateDataFilePath(const std::string& controlFolder);
std::string BaseDescriptorPath(const std::string& controlFolder);

// The target folder of the [Add] entry `fileName` of the remote descriptor copy: the
// control's iniFolder when the entry's Type is nonzero, else its controlFolder, followed by
// its SubPath; every '\' becomes '/', pairs of '/' become one in one pass from the left (so
// three in a row become two), and a final '/' is added when missing.
std::string GetTargetFolder(const UpdateControlState& state, const std::string& descriptorCopy,
                            const std::string& fileName);

// The descriptor comes over plain HTTP, so every name in it that becomes part of a path is a
// stranger's text: these resolve such paths (after '\' -> '/', with ".", ".." and empty segments
// worked out on the text alone, never on the disk) and say whether they stay in their folder.
std::string ResolvedPath(std::string_view path);
// True when `path` resolves to something strictly below `folder` (never the folder itself).
bool ResolvesInside(std::string_view path, std::string_view folder);

// Whether the shortcut icon `icon` of a descriptor ('\' already turned into '/') names a file
// inside the control folder: it goes to controlFolder + icon and is taken from the staging
// folder by its last segment, so that segment must name a file as well.
bool ShortcutIconFits(const std::string& controlFolder, std::string_view icon);

// Where one [Add] entry's file is staged and where it goes. `accepted` is false when the key is
// empty, names no file (".", "..", a final '/'), or when the staged path leaves the staging folder,
// the target folder (SubPath) leaves its base folder (controlFolder or iniFolder by Type), or the
// target path leaves the target folder.
struct ModulePaths {
  std::string targetFolder;  // GetTargetFolder, unchanged
  std::string staged;        // stagingFolder + key
  std::string target;        // targetFolder + key
  bool accepted = false;
};
ModulePaths ResolveModulePaths(const UpdateControlState& state, const std::string& descriptorCopy,
                               const std::string& stagingFolder, const std::string& key);

}  // namespace kwoupgrade
