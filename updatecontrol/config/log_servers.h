// Where the update control sends its telemetry records.
//
// The two log servers are configured in "KwoUpgrade.conf", an INI file in the folder of the
// control's own file (KwoUpgrade.ocx). Every key is optional:
//
//   [LogServers]
//   Primary=localhost        ; first log server: a host name (resolved by name when it starts
//   Secondary=127.0.0.1      ; with a letter) or a dotted IPv4 address
//   InstallPort=10140        ; UDP port of the install records
//   UpgradePort=10080        ; UDP port of the upgrade-information records
//
// A missing file, key or empty value, and a port outside 1-65535, give the default shown. The
// defaults keep every record on this machine. The file is read anew for every report.
#pragma once

#include <cstdint>
#include <string>

namespace kwoupgrade {

struct LogServers {
  std::string primary = "localhost";
  std::string secondary = "127.0.0.1";
  uint16_t installPort = 10140;
  uint16_t upgradePort = 10080;

  // The configuration in `controlFolder` (ending in '/') + "KwoUpgrade.conf" (control_config.h).
  static LogServers load(const std::string& controlFolder);
};

}  // namespace kwoupgrade
