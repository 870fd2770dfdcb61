/*
 * Writes and removes component-category entries in the registry's classes root. RegisterCategories
 * stores a description, named by locale, under each category key. RegisterClassImplCategories and
 * UnRegisterClassImplCategories add and remove one subkey per category under a class's
 * "Implemented Categories" key. Each method returns at the first failing registry call and
 * converts its status with HRESULT_FROM_WIN32. Anything already written by that call stays in
 * place.
 */
#include "platform/com/categories.h"

#include <cstdio>

#include "platform/registry/registry.h"
#include "platform/text/text.h"

namespace platform::com {
namespace reg = platform::registry;

namespace {
const std::string kCategoriesKey = "Component Categories\\";

// Builds the path relative to the classes root; the category subkey names are appended below it.
std::string implementedKey(const CLSID& clsid) {
  return "CLSID\\" + guidToString(clsid) + "\\Implemented Categories";
}
}  // namespace

std::u16string CategoryManager::cutDescription(std::u16string_view description) {
  if (description.size() <= kCategoryDescriptionMax) return std::u16string(description);
  std::size_t n = kCategoryDescriptionMax;
  // A code unit in 0xD800–0xDBFF is a high surrogate. For a 130-unit text whose unit at index 126
  // is one, only 126 units are kept.
  const char16_t last = description[n - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --n;  // do not keep half of a pair
  return std::u16string(description.substr(0, n));
}

std::string CategoryManager::localeValueName(uint32_t lcid) {
  char buf[16];
  // Writes lowercase hex with no prefix or padding, so 1033 gives "409". Sixteen bytes hold the
  // eight digits of any 32-bit value.
  std::snprintf(buf, sizeof buf, "%x", lcid);
  return buf;
}

HRESULT CategoryManager::RegisterCategories(std::span<const CategoryInfo> categories) {
  for (const auto& c : categories) {
    reg::Key key;
    reg::Status st = reg::Key::create(reg::Hive::ClassesRoot, kCategoriesKey + guidToString(c.catid),
                                      reg::Access::Full, key);
    // Categories before the failing one stay registered.
    if (st != reg::kSuccess) return HRESULT_FROM_WIN32(st);
    // The description is cut to the stored length first, then converted to UTF-8 for the registry
    // call.
    st = key.setString(localeValueName(c.lcid), platform::fromUtf16(cutDescription(c.description)));
    if (st != reg::kSuccess) return HRESULT_FROM_WIN32(st);
  }
  return S_OK;
}

HRESULT CategoryManager::RegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> catids) {
  for (const auto& catid : catids) {
    reg::Key key;
    reg::Status st = reg::Key::create(reg::Hive::ClassesRoot, implementedKey(clsid) + "\\" + guidToString(catid),
                                      reg::Access::Full, key);
    if (st != reg::kSuccess) return HRESULT_FROM_WIN32(st);
  }
  return S_OK;
}

HRESULT CategoryManager::UnRegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> catids) {
  reg::Key key;
  reg::Status st = reg::Key::open(reg::Hive::ClassesRoot, implementedKey(clsid), reg::Access::Full, key);
  // With no "Implemented Categories" key there is nothing to remove.
  if (st == reg::kFileNotFound) return S_OK;
  if (st != reg::kSuccess) return HRESULT_FROM_WIN32(st);
  for (const auto& catid : catids) {
    st = key.deleteSubkeyTree(guidToString(catid));
    // A category that is not registered for the class is skipped, not reported.
    if (st != reg::kSuccess && st != reg::kFileNotFound) return HRESULT_FROM_WIN32(st);
  }
  std::string name;
  reg::Value value;
  // Index 0 reporting no more items means the key has no subkeys and no values left. Any other
  // status, including an error, keeps the key.
  if (key.enumSubkey(0, name) == reg::kNoMoreItems && key.enumValue(0, value) == reg::kNoMoreItems) {
    // The handle is closed before the whole key is deleted by its path.
    key.close();
    st = reg::deleteKeyTree(reg::Hive::ClassesRoot, implementedKey(clsid));
    if (st != reg::kSuccess && st != reg::kFileNotFound) return HRESULT_FROM_WIN32(st);
  }
  return S_OK;
}

}  // namespace platform::com
