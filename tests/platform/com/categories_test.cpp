/*
 * Tests category registration against a temporary store. Descriptions are written per locale under
 * Component Categories and cut to 127 UTF-16 units without splitting a surrogate pair. A class is
 * marked with one subkey per category under its Implemented Categories key, and a store that
 * refuses writes yields E_ACCESSDENIED.
 */
#include "platform/com/categories.h"

#include <gtest/gtest.h>

#include "temp_registry.h"

namespace {
using namespace platform::com;
using comtest::classesDefault;
using comtest::classesKeyExists;

constexpr CATID kCat = makeGuid("{D1A2B3C4-0001-4000-8000-00000000C001}");
constexpr CATID kCat2 = makeGuid("{D1A2B3C4-0001-4000-8000-00000000C002}");
constexpr CLSID kClass = makeGuid("{D1A2B3C4-0002-4000-8000-00000000C003}");

class ComCategoriesTest : public ::testing::Test {
 protected:
  // Redirects the registry to a temporary store before each test.
  void SetUp() override { comtest::useTempRegistry(); }
  CategoryManager cats;
  const std::string catKey = "Component Categories\\" + guidToString(kCat);
  const std::string implKey = "CLSID\\" + guidToString(kClass) + "\\Implemented Categories";
};

TEST_F(ComCategoriesTest, RegistersADescriptionPerLocale) {
  const CategoryInfo infos[] = {{kCat, 1033, u"Controls that are safely scriptable"},
                                {kCat, 0x804, u"可安全编写脚本的控件"}};
  ASSERT_EQ(cats.RegisterCategories(infos), S_OK);
  // The locale number names its value in hexadecimal, so 1033 (0x409) is stored as 409 and 0x804
  // as 804.
  EXPECT_EQ(classesDefault(catKey, "409"), "Controls that are safely scriptable");
  EXPECT_EQ(classesDefault(catKey, "804"), "可安全编写脚本的控件");
  // Registering again replaces the text.
  const CategoryInfo again[] = {{kCat, 1033, u"Other text"}};
  ASSERT_EQ(cats.RegisterCategories(again), S_OK);
  EXPECT_EQ(classesDefault(catKey, "409"), "Other text");
}

TEST_F(ComCategoriesTest, CutsDescriptionsTo127Units) {
  struct CutCase {
    std::u16string in;
    std::size_t kept;
  } cases[] = {
      {std::u16string(127, u'a'), 127},
      {std::u16string(128, u'a'), 127},
      {std::u16string(300, u'b'), 127},
      // a character beyond the BMP whose pair would straddle the cut is left out whole
      {std::u16string(126, u'c') + u"\U0001F600" + u"tail", 126},
      {std::u16string(125, u'c') + u"\U0001F600" + u"tail", 127},
  };
  // In case four, 126 units plus a two-unit pair would need 128, so the pair is dropped and 126
  // remain; in case five, 125 units plus the pair fill exactly 127.
  for (const auto& c : cases) {
    EXPECT_EQ(CategoryManager::cutDescription(c.in), c.in.substr(0, c.kept));
  }
  const CategoryInfo longOne[] = {{kCat2, 1033, std::u16string(200, u'x')}};
  ASSERT_EQ(cats.RegisterCategories(longOne), S_OK);
  // Registration applies the same cut, so 200 units are stored as 127.
  EXPECT_EQ(classesDefault("Component Categories\\" + guidToString(kCat2), "409"), std::string(127, 'x'));
}

TEST_F(ComCategoriesTest, MarksAndUnmarksAClass) {
  const CATID both[] = {kCat, kCat2};
  // Both categories are written in one call, and the class needs no registration of its own first.
  ASSERT_EQ(cats.RegisterClassImplCategories(kClass, both), S_OK);
  EXPECT_TRUE(classesKeyExists(implKey + "\\" + guidToString(kCat)));
  EXPECT_TRUE(classesKeyExists(implKey + "\\" + guidToString(kCat2)));

  const CATID first[] = {kCat};
  // Unmarking one category removes only that category's subkey.
  ASSERT_EQ(cats.UnRegisterClassImplCategories(kClass, first), S_OK);
  EXPECT_FALSE(classesKeyExists(implKey + "\\" + guidToString(kCat)));
  EXPECT_TRUE(classesKeyExists(implKey + "\\" + guidToString(kCat2)));

  const CATID second[] = {kCat2};
  ASSERT_EQ(cats.UnRegisterClassImplCategories(kClass, second), S_OK);
  EXPECT_FALSE(classesKeyExists(implKey)) << "an emptied Implemented Categories key goes";
  EXPECT_EQ(cats.UnRegisterClassImplCategories(kClass, second), S_OK) << "nothing to remove is no error";
}

TEST_F(ComCategoriesTest, AStoreWithoutWriteRightsFails) {
  // readOnly is created before the calls so that both run against a store without write rights.
  comtest::ReadOnlyStore readOnly;
  const CategoryInfo infos[] = {{kCat, 1033, u"x"}};
  EXPECT_EQ(cats.RegisterCategories(infos), E_ACCESSDENIED);
  const CATID ids[] = {kCat};
  EXPECT_EQ(cats.RegisterClassImplCategories(kClass, ids), E_ACCESSDENIED);
}

}  // namespace
