// The update control's configuration file "KwoUpgrade.conf", an INI file in the folder of the
// control's own file (KwoUpgrade.ocx), and the one place that reads it. Its sections:
//
//   [LogServers]  where the telemetry records go (log_servers.h)
//   [AllowList]   the hosts an update run may take its remote descriptor from (host/allow_list.h)
//   [Desktop]     the shared desktop folder the product's shortcut goes to (install/shortcut.h)
//   [Integrity]   the publisher's public key that remote descriptors must be signed with
//                 (transfer/integrity.h)
//
// Every key is optional; the file is read anew for every use, so a change takes effect at once.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace kwoupgrade {

// `controlFolder` (ending in '/') + "KwoUpgrade.conf".
std::string ControlConfigPath(const std::string& controlFolder);

// The control's own file (the shared object holding this code) and its folder with a
// trailing '/'; "" when unknown.
std::string controlModuleFile();
std::string controlModuleFolder();

// [AllowList] Maker1, Maker2, Maker3, Loopback and Portal, in this order. A missing key or an
// empty value keeps the entry of `defaults`.
inline constexpr std::size_t kAllowListSize = 5;
using AllowListEntries = std::array<std::string, kAllowListSize>;
AllowListEntries ReadAllowList(const std::string& controlFolder, const AllowListEntries& defaults);

// [Desktop] CommonDesktop; `fallback` when the key is missing or its value empty.
std::string ReadCommonDesktop(const std::string& controlFolder, const std::string& fallback);

// [Integrity] PublicKey as it stands (one line of base64); "" when the key is missing or empty,
// which leaves descriptors unchecked.
std::string ReadIntegrityPublicKey(const std::string& controlFolder);

}  // namespace kwoupgrade
