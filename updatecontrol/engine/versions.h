// The version facts an update run and the version query take from descriptors and the
// registry store: the installation name of the test channel, the base product's version, the
// local version of an [Add] entry, the installed product version (with the registry shortcut
// of the 48 hours after a recorded installation) and the decisions taken from them.
#pragma once

#include <cstdint>
#include <string>

namespace kwoupgrade {

struct UpdateControlState;

// HKEY_LOCAL_MACHINE key holding the player's installation name.
inline constexpr const char* kInstallNameKeyPath = "Software\\Veltra\\KwoPlayer_2008\\";
// How long after a recorded installation the registry's product version counts.
inline constexpr uint32_t kRegistryVersionWindowSeconds = 172800;

// The player's installation name ("InstallName", cut at its first '*'); "" when the key
// cannot be opened for full access or the value is missing.
std::string GetInstallName();

// [Global] TotalVersion of "veltra_base_update.ini" in `controlFolder`; "" when missing.
std::string GetLocalBaseVersion(const std::string& controlFolder);

// The URL of the test descriptor when the downloaded `descriptorCopy` names one for this
// installation ([Global] TestInstallName equal to GetInstallName(), case-sensitive, and a
// TestURL); "" otherwise. The caller follows it at most once.
std::string TestChannelUrl(const std::string& descriptorCopy);

// The installed version of one [Add] entry whose file goes to `targetPath`: the file's version
// information when the file has some (also written to [File] of the local descriptor), else the
// [File] value of the local descriptor; "" when the file does not exist.
std::string LocalEntryVersion(const std::string& localIniPath, const std::string& targetPath);

// The installed product version: [Global] TotalVersion of the local descriptor, replaced by the
// "TotalVersion" of HKLM "Software\<company>\version\<remote descriptor name>" when `mode` is
// not 0 and [LastUpdate] of the update data file says the product was recorded less than 48
// hours ago.
struct InstalledVersion {
  std::string version;
  bool fromRegistry = false;
};
InstalledVersion InstalledProductVersion(const std::string& localIniPath, const std::string& controlFolder,
                                         const std::string& companyName, const std::string& remoteDescriptorName,
                                         int mode);

// What the run does after comparing the remote and the installed product version.
enum class VersionDecision {
  Update,        // the server offers a newer version
  Repair,        // the same version, and a file is missing (mode 1)
  NoNewVersion,  // the same version: "没有发现新版本."
  LocalNewer,    // the installed version is newer: "本地版本比服务器版本新,不进行升级."
};
VersionDecision DecideVersions(const std::string& remote, const std::string& local, bool missing);

}  // namespace kwoupgrade
