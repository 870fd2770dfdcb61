/*
 * Builds LogServers from [LogServers] of the control's configuration. It starts from the struct's
 * defaults and replaces each one only with a usable value read from the file.
 */
#include "updatecontrol/config/log_servers.h"

#include "platform/ini/ini.h"
#include "updatecontrol/config/control_config.h"

namespace kwoupgrade {

namespace {

constexpr const char* kSection = "LogServers";

std::string readHost(const std::string& path, const char* key, const std::string& fallback) {
  std::string value = platform::ini::readString(path, kSection, key);
  // A missing key and an empty value are treated alike: both keep the default.
  return value.empty() ? fallback : value;
}

uint16_t readPort(const std::string& path, const char* key, uint16_t fallback) {
  int value = platform::ini::readInt(path, kSection, key, fallback);
  // The fallback is also passed as readInt's default. Zero, negative numbers and values above
  // 65535 keep it: InstallPort=70000 leaves 10140.
  return (value > 0 && value <= 65535) ? static_cast<uint16_t>(value) : fallback;
}

}  // namespace

LogServers LogServers::load(const std::string& controlFolder) {
  LogServers servers;
  std::string path = ControlConfigPath(controlFolder);
  servers.primary = readHost(path, "Primary", servers.primary);
  servers.secondary = readHost(path, "Secondary", servers.secondary);
  servers.installPort = readPort(path, "InstallPort", servers.installPort);
  servers.upgradePort = readPort(path, "UpgradePort", servers.upgradePort);
  return servers;
}

}  // namespace kwoupgrade
