/*
 * Tests GUID text handling. parseGuid accepts only the braced form of 8-4-4-4-12 hexadecimal
 * digits, in either case. guidToString and guidToString16 write that form in upper case with every
 * field zero-padded, and parsing a formatted GUID gives it back. A few well-known identifiers are
 * checked against their text.
 */
#include "platform/com/guid.h"

#include <gtest/gtest.h>

namespace {
using namespace platform::com;

TEST(ComGuid, ParsesTheBracedFormInEitherCase) {
  // The text shows Data1, Data2 and Data3 as whole numbers, then the eight Data4 bytes as groups
  // of 4 and 12 digits.
  const GUID expected{0x7DD95801, 0x9882, 0x11CF, {0x9F, 0xA9, 0x00, 0xAA, 0x00, 0x6C, 0x42, 0xC4}};
  for (const char* text : {"{7DD95801-9882-11CF-9FA9-00AA006C42C4}", "{7dd95801-9882-11cf-9fa9-00aa006c42c4}",
                           "{7dD95801-9882-11Cf-9fA9-00aA006c42C4}"}) {
    SCOPED_TRACE(text);
    auto g = parseGuid(text);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(*g, expected);
  }
}

TEST(ComGuid, RejectsMalformedText) {
  for (const char* text : {
           "7DD95801-9882-11CF-9FA9-00AA006C42C4",     // no braces
           "{7DD95801-9882-11CF-9FA9-00AA006C42C4",    // no closing brace
           "{7DD95801-9882-11CF-9FA9-00AA006C42C}",    // one digit short
           "{7DD95801-9882-11CF-9FA9-00AA006C42C44}",  // one digit too many
           "{7DD95801-9882-11CF-9FA900-AA006C42C4}",   // dash moved
           "{7DD9580G-9882-11CF-9FA9-00AA006C42C4}",   // not hexadecimal
           " {7DD95801-9882-11CF-9FA9-00AA006C42C4}",  // leading space
           "{7DD95801+9882-11CF-9FA9-00AA006C42C4}",   // wrong separator
           "",
       }) {
    SCOPED_TRACE(text);
    // Each malformed form must yield an empty optional, not a partly filled GUID.
    EXPECT_FALSE(parseGuid(text).has_value());
  }
}

TEST(ComGuid, FormatsUpperCaseAndRoundTrips) {
  // Small fields keep their leading zeros: 0x00ef is written 00EF and 0x0123abcd is written
  // 0123ABCD.
  const GUID g{0x0123abcd, 0x00ef, 0xa001, {0x00, 0x01, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x05}};
  EXPECT_EQ(guidToString(g), "{0123ABCD-00EF-A001-0001-FEDCBA987605}");
  EXPECT_EQ(guidToString16(g), u"{0123ABCD-00EF-A001-0001-FEDCBA987605}");
  EXPECT_EQ(parseGuid(guidToString(g)), g);
  EXPECT_EQ(guidToString(GUID_NULL), "{00000000-0000-0000-0000-000000000000}");
}

TEST(ComGuid, WellKnownIdentifiersHaveTheirPublishedValues) {
  EXPECT_EQ(guidToString(CATID_SafeForScripting), "{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
  EXPECT_EQ(guidToString(CATID_SafeForInitializing), "{7DD95802-9882-11CF-9FA9-00AA006C42C4}");
  EXPECT_EQ(guidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(guidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(guidToString(CLSID_PSDispatch), "{00020420-0000-0000-C000-000000000046}");
  // Only checks that the two identifiers differ.
  EXPECT_FALSE(IID_IConnectionPoint == IID_IConnectionPointContainer);
}

}  // namespace
