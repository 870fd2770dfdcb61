/*
 * Splits one received record at its tabs and matches the leading tag and the field count against
 * the known shapes. A record that fits comes back as JSON string members: "kind" first, then each
 * field under its name. Any other record comes back as "unknown" with its raw fields in a JSON
 * array. fieldsOf does the splitting, shaped decides whether the split fits, and RecordMembers
 * picks the names.
 */
#include "record_fields.h"

#include "json_text.h"

namespace kwoadm {

namespace {

constexpr const char* kUpgradeInfoPrefix = "upgradeinfo#";

// The texts before each tab; a record whose last field lacks its tab keeps it as the last.
std::vector<std::string> fieldsOf(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = text.find('\t', start)) != std::string::npos; start = tab + 1)
    fields.push_back(text.substr(start, tab - start));
  // Text after the last tab becomes one more field, so "a\tb" and "a\tb\t" both split into two
  // fields, while empty text gives no fields at all.
  if (start < text.size()) fields.push_back(text.substr(start));
  return fields;
}

// Whether the record is the tag and `count` fields, each ended by its tab.
bool shaped(const std::string& text, const std::vector<std::string>& fields, const char* tag, std::size_t count) {
  // The trailing-tab test refuses a record whose last field has no tab, such as the tag and six
  // fields with the final tab missing.
  return fields.size() == count + 1 && fields[0] == tag && !text.empty() && text.back() == '\t';
}

}  // namespace

std::vector<std::pair<std::string, std::string>> RecordMembers(const std::string& text) {
  const std::vector<std::string> f = fieldsOf(text);
  auto named = [&](const char* kind, const std::vector<std::pair<const char*, std::string>>& fields) {
    std::vector<std::pair<std::string, std::string>> members{{"kind", JsonString(kind)}};
    for (const auto& [name, value] : fields) members.emplace_back(name, JsonString(value));
    return members;
  };
  if (shaped(text, f, "Plumo", 6)) {
    return named("usage", {{"event", f[1]},
                           {"detail", f[2]},
                           {"versions", f[3]},
                           {"installId", f[4]},
                           {"times", f[5]},
                           {"adapterId", f[6]}});
  }
  if (shaped(text, f, "VeltraUpdate", 7)) {
    // A prefix test: rfind from position 0 can match only at the start.
    if (f[1].rfind(kUpgradeInfoPrefix, 0) == 0) {
      return named("upgradeinfo", {{"tag", f[1].substr(std::string(kUpgradeInfoPrefix).size())},
                                   {"productVersion", f[2]},
                                   {"extra", f[3]},
                                   {"controlVersion", f[4]},
                                   {"osVersion", f[5]},
                                   {"installName", f[6]},
                                   {"adapter", f[7]}});
    }
    // These records name five of their seven fields; the second and the sixth are not put out.
    return named("install", {{"installName", f[1]},
                             {"productVersion", f[3]},
                             {"controlVersion", f[4]},
                             {"osVersion", f[5]},
                             {"adapter", f[7]}});
  }
  return {{"kind", JsonString("unknown")}, {"fields", JsonStringArray(f)}};
}

}  // namespace kwoadm
