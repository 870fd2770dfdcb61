/*
 * Reads the control's INI configuration, found next to the shared object that holds this code,
 * through platform::ini. The file is opened fresh on every call.
 */
#include "updatecontrol/config/control_config.h"

#include "platform/ini/ini.h"
#include "platform/process/module_path.h"

namespace kwoupgrade {

namespace {

constexpr const char* kAllowListSection = "AllowList";
// The order of these keys is the index order of AllowListEntries, and kAllowListSize fixes their
// count.
constexpr const char* kAllowListKeys[kAllowListSize] = {"Maker1", "Maker2", "Maker3", "Loopback", "Portal"};

}  // namespace

// This is plain concatenation, so the folder must end in '/': "/opt/kwo/" gives
// "/opt/kwo/KwoUpgrade.conf", while "" gives the relative "KwoUpgrade.conf".
std::string ControlConfigPath(const std::string& controlFolder) { return controlFolder + "KwoUpgrade.conf"; }

std::string controlModuleFile() {
  // The address of a function in this module identifies the shared object that contains it.
  return platform::modulePathOf(reinterpret_cast<const void*>(&controlModuleFile));
}

std::string controlModuleFolder() {
  std::string file = controlModuleFile();
  std::size_t slash = file.rfind('/');
  // The trailing slash is kept: "/a/KwoUpgrade.ocx" gives "/a/". A path with no slash gives "".
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

AllowListEntries ReadAllowList(const std::string& controlFolder, const AllowListEntries& defaults) {
  AllowListEntries entries = defaults;
  const std::string path = ControlConfigPath(controlFolder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::string value = platform::ini::readString(path, kAllowListSection, kAllowListKeys[i], "");
    if (!value.empty()) entries[i] = value;
  }
  return entries;
}

std::string ReadCommonDesktop(const std::string& controlFolder, const std::string& fallback) {
  std::string folder = platform::ini::readString(ControlConfigPath(controlFolder), "Desktop", "CommonDesktop", fallback);
  // The value is checked again, so an empty value written in the file also yields the fallback.
  return folder.empty() ? fallback : folder;
}

std::string ReadIntegrityPublicKey(const std::string& controlFolder) {
  return platform::ini::readString(ControlConfigPath(controlFolder), "Integrity", "PublicKey", "");
}

}  // namespace kwoupgrade
