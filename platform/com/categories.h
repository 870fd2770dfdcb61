// The component categories manager over the registry store (what ICatRegister does):
//   HKCR\Component Categories\{catid}            value "<locale in hex>" = description
//   HKCR\CLSID\{clsid}\Implemented Categories\{catid}
// Failures of the store come back as HRESULT_FROM_WIN32 of its status (E_ACCESSDENIED for a
// store without write rights).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

// The longest description a category keeps, in UTF-16 units; longer ones are cut.
inline constexpr std::size_t kCategoryDescriptionMax = 127;

struct CategoryInfo {
  CATID catid;
  uint32_t lcid;             // 1033 is written as the value name "409"
  std::u16string description;
};

class CategoryManager {
 public:
  // Creates each category key and sets its description for the locale (replacing one that
  // is there). A description is cut to 127 UTF-16 units, never inside a surrogate pair.
  HRESULT RegisterCategories(std::span<const CategoryInfo> categories);
  // Marks the class as implementing each category.
  HRESULT RegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> catids);
  // Removes the marks; an "Implemented Categories" key left empty goes too. A mark that is
  // not there is not an error.
  HRESULT UnRegisterClassImplCategories(const CLSID& clsid, std::span<const CATID> catids);

  // The description as it is stored (exposed for its callers' checks).
  static std::u16string cutDescription(std::u16string_view description);
  // "409" for 1033.
  static std::string localeValueName(uint32_t lcid);
};

}  // namespace platform::com
