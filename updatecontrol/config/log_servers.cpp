#include "updatecontrol/transfer/log_servers.h"

#include "platform/ini/ini.h"
#include "platform/process/module_path.h"

namespace {

constexpr const char* kSection = "LogServers";

std::string readHost(const std::string& path, const char* key, const std::string& fallback) {
  std::string value = platform::ini::readString(path, kSection, key);
  return value.empty() ? fallback : value;
}

uint16_t readPort(const std::string& path, const char* key, uint16_t fallback) {
  int value = platform::ini::readInt(path, kSection, key, fallback);
  return (value > 0 && value <= 65535) ? static_cast<uint16_t>(value) : fallback;
}

}  // namespace

std::string LogServers::configPath(const std::string& controlFolder) { return controlFolder + "KwoUpgrade.conf"; }

LogServers LogServers::load(const std::string& controlFolder) {
  LogServers servers;
  std::string path = configPath(controlFolder);
  servers.primary = readHost(path, "Primary", servers.primary);
  servers.secondary = readHost(path, "Secondary", servers.secondary);
  servers.installPort = readPort(path, "InstallPort", servers.installPort);
  servers.upgradePort = readPort(path, "UpgradePort", servers.upgradePort);
  return servers;
}

std::string controlModuleFile() {
  return platform::modulePathOf(reinterpret_cast<const void*>(&controlModuleFile));
}

std::string controlModuleFolder() {
  std::string file = controlModuleFile();
  std::size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}
