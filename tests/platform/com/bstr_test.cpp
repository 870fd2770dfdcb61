/*
 * Tests the length-prefixed UTF-16 string functions. They cover allocation with and without source
 * text, the 32-bit byte count stored just before the returned pointer, the terminator after the
 * text, null handling, and the owning Bstr wrapper with its UTF-8 conversion.
 */
#include "platform/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
using namespace platform::com;

// Reads the four bytes in front of the text, where the byte length is kept; memcpy avoids an
// unaligned or type-punned load.
uint32_t prefixOf(BSTR s) {
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<const char*>(s) - 4, 4);
  return bytes;
}

TEST(ComBstr, CarriesItsByteLengthBeforeTheTextAndATerminator) {
  BSTR s = SysAllocString(u"Hello");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(SysStringByteLen(s), 10u);
  // Five UTF-16 units take 10 bytes, and the prefix counts bytes, not characters.
  EXPECT_EQ(prefixOf(s), 10u);
  EXPECT_EQ(s[5], u'\0');
  EXPECT_EQ(bstrView(s), u"Hello");
  SysFreeString(s);
}

TEST(ComBstr, KeepsEmbeddedNuls) {
  const char16_t text[] = {u'a', u'\0', u'b', u'\0', u'c'};
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 5u);
  EXPECT_EQ(bstrView(s), std::u16string_view(text, 5));
  EXPECT_EQ(s[5], u'\0');
  Bstr copy = Bstr::adopt(SysAllocStringLen(s, SysStringLen(s)));
  // Copying a Bstr gives a separate allocation, as the pointer check below shows; only the raw s
  // is freed by hand.
  Bstr second = copy;
  EXPECT_EQ(second.view(), std::u16string_view(text, 5));
  EXPECT_NE(second.get(), copy.get());
  SysFreeString(s);
}

TEST(ComBstr, NullAndEmptyAndUnfilledStrings) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(bstrView(nullptr), u"");
  SysFreeString(nullptr);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], u'\0');
  SysFreeString(empty);

  BSTR blank = SysAllocStringLen(nullptr, 3);
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 3u);
  EXPECT_EQ(bstrView(blank), std::u16string(3, u'\0'));
  SysFreeString(blank);
}

TEST(ComBstr, RefusesALengthThePrefixCannotHold) {
  // At 2 bytes a unit, 0x80000000 units already need 2^32 bytes, one more than a 32-bit prefix can
  // hold.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, UINT32_MAX), nullptr);
}

TEST(ComBstr, ConvertsUtf8BothWays) {
  const std::string text = "更新 \xF0\x9F\x98\x80 ok";  // a CJK word and a character beyond the BMP
  Bstr b = Bstr::fromUtf8(text);
  EXPECT_EQ(b.length(), 8u);  // 2 + 1 + 2 (surrogate pair) + 1 + 2
  EXPECT_EQ(b.utf8(), text);
}

}  // namespace
