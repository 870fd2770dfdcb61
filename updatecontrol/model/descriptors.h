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

}  // namespace kwoupgrade
