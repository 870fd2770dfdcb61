/*
 * Reads versions from descriptors, file version information and the registry, and turns their
 * comparison into the run's decision. InstalledProductVersion prefers the registry's product
 * version only within the window after a recorded installation. TestChannelUrl matches against
 * GetInstallName. DecideVersions maps the sign of CompareVersions to a decision.
 */
#include "updatecontrol/engine/versions.h"

#include <sys/stat.h>

#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/time/clock.h"
#include "platform/version/version.h"
#include "updatecontrol/model/descriptors.h"

namespace kwoupgrade {

namespace reg = platform::registry;

namespace {

// The control reads registry text through 260-character buffers.
constexpr std::size_t kTextCapacity = 260;

// True for any path stat can reach, whether file or folder.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Accepts either separator; a path without one is returned whole, and one ending in a separator
// gives "".
std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string GetInstallName() {
  reg::Key key;
  if (reg::Key::open(reg::Hive::LocalMachine, kInstallNameKeyPath, reg::Access::Full, key) != reg::kSuccess) return {};
  std::string name;
  if (key.queryString("InstallName", name, kTextCapacity) != reg::kSuccess) return {};
  // Everything from the first '*' on is dropped: "Player*2" becomes "Player".
  std::size_t star = name.find('*');
  if (star != std::string::npos) name.erase(star);
  return name;
}

std::string GetLocalBaseVersion(const std::string& controlFolder) {
  return platform::ini::readString(BaseDescriptorPath(controlFolder), "Global", "TotalVersion");
}

std::string TestChannelUrl(const std::string& descriptorCopy) {
  std::string testName = platform::ini::readString(descriptorCopy, "Global", "TestInstallName");
  std::string testUrl = platform::ini::readString(descriptorCopy, "Global", "TestURL");
  if (testName.empty() || testUrl.empty()) return {};
  // A missing install name gives "", which cannot equal the non-empty test name, so the test
  // channel is not followed.
  return GetInstallName() == testName ? testUrl : std::string();
}

std::string LocalEntryVersion(const std::string& localIniPath, const std::string& targetPath) {
  if (!exists(targetPath)) return {};
  std::string fileName = fileNameOf(targetPath);
  // Version information found on the file is cached in [File]; the cache is read only when the
  // file has none.
  std::string version = platform::FileVersionString(targetPath);
  if (!version.empty()) {
    platform::ini::writeString(localIniPath, "File", fileName, version);
    return version;
  }
  return platform::ini::readString(localIniPath, "File", fileName);
}

InstalledVersion InstalledProductVersion(const std::string& localIniPath, const std::string& controlFolder,
                                         const std::string& companyName, const std::string& remoteDescriptorName,
                                         int mode) {
  InstalledVersion installed;
  installed.version = platform::ini::readString(localIniPath, "Global", "TotalVersion");
  // A missing entry reads 0, making the age the whole time since 1970, far beyond the window.
  int lastUpdate = platform::ini::readInt(UpdateDataFilePath(controlFolder), "LastUpdate", remoteDescriptorName, 0);
  // Unsigned 32-bit seconds: a time later than now wraps to a large value and falls outside.
  uint32_t age = static_cast<uint32_t>(platform::clock().unixTime()) - static_cast<uint32_t>(lastUpdate);
  // Mode 0 always keeps the local descriptor's version.
  if (age >= kRegistryVersionWindowSeconds || mode == 0) return installed;
  reg::Key key;
  std::string path = "Software\\" + companyName + "\\version\\" + remoteDescriptorName;
  if (reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Full, key) != reg::kSuccess) return installed;
  std::string version;
  if (key.queryString("TotalVersion", version, kTextCapacity) != reg::kSuccess) return installed;
  installed.version = version;
  installed.fromRegistry = true;
  return installed;
}

VersionDecision DecideVersions(const std::string& remote, const std::string& local, bool missing) {
  int r = platform::CompareVersions(remote, local);
  if (r > 0) return VersionDecision::Update;
  if (r < 0) return VersionDecision::LocalNewer;
  // Equal versions become Repair only when a file is missing; otherwise there is nothing new.
  return missing ? VersionDecision::Repair : VersionDecision::NoNewVersion;
}

}  // namespace kwoupgrade
