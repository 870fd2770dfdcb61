/*
 * Builds the registry paths of a product's pending installation and wraps key opening, text reads
 * and value enumeration with the control's buffer limit.
 */
#include "updatecontrol/install/update_records.h"

#include "updatecontrol/model/descriptors.h"

namespace kwoupgrade {

namespace reg = platform::registry;

UpdateRecordKeys RecordKeysFor(const std::string& companyName, std::string_view localIniPath) {
  std::string name = DescriptorName(localIniPath);
  // For company "Firmco" and "C:\\d\\prod.ini", the first path is
  // "Software\\Firmco\\LocalUpdate\\prod.ini".
  return {"Software\\" + companyName + "\\LocalUpdate\\" + name, "Software\\" + companyName + "\\version\\" + name,
          "Software\\" + companyName + "\\RegisterFile\\" + name};
}

reg::Status OpenOrCreateKey(const std::string& path, reg::Key& key) {
  reg::Status s = reg::Key::open(reg::Hive::LocalMachine, path, reg::Access::Full, key);
  // An existing key is opened first, so create is only tried when open fails.
  if (s == reg::kSuccess) return s;
  return reg::Key::create(reg::Hive::LocalMachine, path, reg::Access::Full, key);
}

std::string ReadRecordText(const reg::Key& key, std::string_view name, reg::Status* status) {
  std::string text;
  reg::Status s = key.queryString(name, text, kRecordTextCapacity);
  if (status) *status = s;
  // Any failed read gives "", even when part of the text was filled.
  if (s != reg::kSuccess) return {};
  return text;
}

reg::Status EnumRecordValue(const reg::Key& key, uint32_t index, reg::Value& out) {
  reg::Status s = key.enumValue(index, out);
  // A name of kRecordTextCapacity bytes or more leaves no room for the terminator, so it is
  // reported as kMoreData.
  if (s == reg::kSuccess && out.name.size() >= kRecordTextCapacity) return reg::kMoreData;
  return s;
}

}  // namespace kwoupgrade
