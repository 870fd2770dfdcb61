// The game lists of the game box (gamebox/core/game_lists) on any list file, declared GB2312,
// GBK, UTF-8 or UTF-16: a malformed list is refused and left as it was; an added item reads back
// with its name and URL from the saved file; a removal takes out at most one item.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamebox/core/game_lists.h"
#include "support/fuzz_check.h"
#include "support/temp_dir.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;  // txt, url

// The items of the list as libxml2 reads the saved file; nothing when it is not well-formed.
std::optional<Items> readItems(const std::string& path) {
  const std::string bytes = testsupport::readFile(path);
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc || !xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  Items items;
  for (xmlNode* n = xmlDocGetRootElement(doc)->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || n->ns || xmlStrcasecmp(n->name, BAD_CAST "item") != 0) continue;
    auto attribute = [n](const char* name) {
      xmlChar* value = xmlGetNoNsProp(n, BAD_CAST name);
      std::string text = value ? reinterpret_cast<const char*>(value) : "";
      xmlFree(value);
      return text;
    };
    items.emplace_back(attribute("txt"), attribute("url"));
  }
  xmlFreeDoc(doc);
  return items;
}

// A name or URL XML can hold and that the list writes as given: no control characters.
bool plainText(const std::string& s) {
  if (!fuzzsupport::validUtf8(s)) return false;
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return s.find("\xEF\xBF\xBE") == std::string::npos && s.find("\xEF\xBF\xBF") == std::string::npos;
}

const char* const kDeclarations[] = {
    "",
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n",
    "<?xml version=\"1.0\" encoding=\"GBK\"?>\n",
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
    "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string declaration = kDeclarations[input.ConsumeIntegralInRange<std::size_t>(0, 4)];
  const bool utf16 = input.ConsumeBool();
  const std::string name = input.ConsumeRandomLengthString(64);
  const std::string url = input.ConsumeRandomLengthString(128);
  const std::string urlOverride = input.ConsumeBool() ? input.ConsumeRandomLengthString(64) : std::string();
  const std::string removeUrl = input.ConsumeRandomLengthString(128);
  std::string file = declaration + input.ConsumeRemainingBytesAsString();
  if (utf16 && declaration.empty()) {
    // The same bytes as UTF-16LE text with its mark (each byte one character).
    std::string wide = "\xFF\xFE";
    for (char c : file) wide += {c, '\0'};
    file = wide;
  }

  const std::string path = fuzzsupport::freshFolder("lists") + "gamefavorites.xml";
  fuzzsupport::writeBytes(path, file);
  const std::optional<Items> before = readItems(path);

  plumo::ListResult added = plumo::AddListItem(path, plumo::ListItem(name, url), urlOverride);
  if (!added) {
    // Nothing is written by a failed add.
    FUZZ_CHECK(testsupport::readFile(path) == file);
    if (added.error().kind == plumo::ListError::Kind::BadValue)
      FUZZ_CHECK(!plainText(name) || !plainText(urlOverride.empty() ? url : urlOverride));
  }
  const std::string wantedUrl = urlOverride.empty() ? url : urlOverride;
  if (added && before && !name.empty() && !wantedUrl.empty() && plainText(name) && plainText(wantedUrl)) {
    const std::optional<Items> after = readItems(path);
    FUZZ_CHECK(after.has_value());
    std::optional<std::string> stored;
    for (const auto& [txt, itemUrl] : *after)
      if (txt == name && !stored) stored = itemUrl;
    FUZZ_CHECK(stored == wantedUrl);
    FUZZ_CHECK(after->size() == before->size() || after->size() == before->size() + 1);
  }

  const std::optional<Items> beforeRemoval = readItems(path);
  const std::string beforeRemovalBytes = testsupport::readFile(path);
  plumo::ListResult removed = plumo::RemoveListItem(path, removeUrl);
  if (!removed) FUZZ_CHECK(testsupport::readFile(path) == beforeRemovalBytes);
  if (removed && beforeRemoval) {
    const std::optional<Items> after = readItems(path);
    FUZZ_CHECK(after.has_value());
    FUZZ_CHECK(after->size() == beforeRemoval->size() || after->size() + 1 == beforeRemoval->size());
  }
  return 0;
}
