#include "updatecontrol/model/descriptors.h"

#include "platform/ini/ini.h"
#include "updatecontrol/model/control_state.h"
#include "updatecontrol/config/control_config.h"

namespace kwoupgrade {

std::string GetControlFolder() { return controlModuleFolder(); }

std::string ControlFolderOf(const UpdateControlState& state) {
  return state.controlFolder.empty() ? GetControlFolder() : state.controlFolder;
}

std::string DescriptorName(std::string_view localIniPath) {
  std::size_t slash = localIniPath.find_last_of("/\\");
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
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string UrlLastSegment(std::string_view url) {
  std::size_t slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string StagingFolder(const std::string& controlFolder, std::string_view localIniPath) {
  std::string name = DescriptorName(localIniPath);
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
  std::string folder = ToSlashes((type != 0 ? state.iniFolder : state.controlFolder) + subPath);
  std::string collapsed;
  collapsed.reserve(folder.size() + 1);
  for (std::size_t i = 0; i < folder.size(); ++i) {
    collapsed += folder[i];
    if (folder[i] == '/' && i + 1 < folder.size() && folder[i + 1] == '/') ++i;  // a pair becomes one
  }
  if (collapsed.empty() || collapsed.back() != '/') collapsed += '/';
  return collapsed;
}

}  // namespace kwoupgrade
