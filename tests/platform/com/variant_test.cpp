/*
 * Tests the COM-style VARIANT conversion and ownership routines. The table test sends each Case
 * through VariantChangeType into a target preset to I4:99, so a failed conversion can be shown to
 * leave the target as it was. show renders source and result as "TYPE:value" strings, which keeps
 * the comparisons readable. The remaining tests cover in-place changeType, the copy, move and
 * clear behaviour of Variant, and VariantCopy refusing an unknown type.
 */
#include "platform/com/variant.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "platform/com/dispatch.h"

namespace {
using namespace platform::com;

// "TYPE:value" for comparisons in the table.
std::string show(const VARIANT& v) {
  // Only the R8 case writes into buf; 64 bytes is ample for any %g rendering of a double.
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I2: return "I2:" + std::to_string(v.iVal);
    case VT_I4: return "I4:" + std::to_string(v.lVal);
    case VT_R8: std::snprintf(buf, sizeof buf, "R8:%g", v.dblVal); return buf;
    // boolVal is printed as a number, so VARIANT_TRUE shows as "BOOL:-1" and false as "BOOL:0".
    case VT_BOOL: return "BOOL:" + std::to_string(v.boolVal);
    case VT_BSTR: return "BSTR:" + bstrToUtf8(v.bstrVal);
    // Any type without a case above prints as "VT" and its number, e.g. VARTYPE{64} gives "VT64",
    // so an unexpected result type still shows in a failure message.
    default: return "VT" + std::to_string(v.vt);
  }
}

// One table row: convert from to the type to with the given flags, expecting hr and, on success
// only, the rendered result.
struct Case {
  Variant from;
  VARTYPE to;
  HRESULT hr;
  std::string result;  // when hr succeeds
  // Passed as the flags argument of VariantChangeType; only the VARIANT_ALPHABOOL row sets it,
  // turning true into "True" instead of "-1".
  uint16_t flags = 0;
};

// Builds a BSTR variant from UTF-8 so the text rows stay short.
Variant text(const char* utf8) { return Variant::fromUtf8(utf8); }

// The rounding rows pin down round-half-to-even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2, while
// 2.6 gives 3 as usual.
TEST(ComVariantChangeType, FollowsTheScriptConversionRules) {
  const Case cases[] = {
      // empty becomes the zero of each type
      {Variant(), VT_I2, S_OK, "I2:0"},
      {Variant(), VT_I4, S_OK, "I4:0"},
      {Variant(), VT_BOOL, S_OK, "BOOL:0"},
      {Variant(), VT_BSTR, S_OK, "BSTR:"},
      {Variant(), VT_R8, S_OK, "R8:0"},
      // null converts to nothing but null
      {Variant::null(), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {Variant::null(), VT_BSTR, DISP_E_TYPEMISMATCH, ""},
      {Variant::null(), VT_NULL, S_OK, "NULL"},
      // numbers between each other; floating values round half to even
      {Variant(int16_t{-7}), VT_I4, S_OK, "I4:-7"},
      {Variant(int32_t{32767}), VT_I2, S_OK, "I2:32767"},
      {Variant(int32_t{32768}), VT_I2, DISP_E_OVERFLOW, ""},
      {Variant(int32_t{-32769}), VT_I2, DISP_E_OVERFLOW, ""},
      {Variant(2.5), VT_I4, S_OK, "I4:2"},
      {Variant(3.5), VT_I4, S_OK, "I4:4"},
      {Variant(-2.5), VT_I2, S_OK, "I2:-2"},
      {Variant(2.6), VT_I4, S_OK, "I4:3"},
      {Variant(3e9), VT_I4, DISP_E_OVERFLOW, ""},
      // bool and numbers
      {Variant(true), VT_I4, S_OK, "I4:-1"},
      {Variant(false), VT_I2, S_OK, "I2:0"},
      {Variant(int32_t{5}), VT_BOOL, S_OK, "BOOL:-1"},
      {Variant(int32_t{0}), VT_BOOL, S_OK, "BOOL:0"},
      {Variant(0.25), VT_BOOL, S_OK, "BOOL:-1"},
      // numbers and bools to text
      {Variant(int32_t{-42}), VT_BSTR, S_OK, "BSTR:-42"},
      {Variant(int16_t{7}), VT_BSTR, S_OK, "BSTR:7"},
      {Variant(-0.5), VT_BSTR, S_OK, "BSTR:-0.5"},
      {Variant(1e20), VT_BSTR, S_OK, "BSTR:1E+20"},
      {Variant(0.1 + 0.2), VT_BSTR, S_OK, "BSTR:0.3"},
      {Variant(true), VT_BSTR, S_OK, "BSTR:-1"},
      {Variant(false), VT_BSTR, S_OK, "BSTR:0"},
      {Variant(true), VT_BSTR, S_OK, "BSTR:True", VARIANT_ALPHABOOL},
      // text to numbers
      {text("12"), VT_I4, S_OK, "I4:12"},
      {text("  -12 "), VT_I2, S_OK, "I2:-12"},
      {text("+3.5"), VT_I4, S_OK, "I4:4"},
      {text("1.5e1"), VT_I4, S_OK, "I4:15"},
      {text(".5"), VT_R8, S_OK, "R8:0.5"},
      {text("abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {text(""), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {text("12abc"), VT_I4, DISP_E_TYPEMISMATCH, ""},
      {text("1e"), VT_R8, DISP_E_TYPEMISMATCH, ""},
      {text("-"), VT_I2, DISP_E_TYPEMISMATCH, ""},
      {text("40000"), VT_I2, DISP_E_OVERFLOW, ""},
      {text("1e400"), VT_R8, DISP_E_OVERFLOW, ""},
      // text to bool
      {text("True"), VT_BOOL, S_OK, "BOOL:-1"},
      {text("FALSE"), VT_BOOL, S_OK, "BOOL:0"},
      {text("0"), VT_BOOL, S_OK, "BOOL:0"},
      {text("2"), VT_BOOL, S_OK, "BOOL:-1"},
      {text("yes"), VT_BOOL, DISP_E_TYPEMISMATCH, ""},
      // text stays text (a copy)
      {text("更新"), VT_BSTR, S_OK, "BSTR:更新"},
      // no such target type
      {Variant(int32_t{1}), VARTYPE{64}, DISP_E_BADVARTYPE, ""},
      {Variant(int32_t{1}), VT_DISPATCH, DISP_E_TYPEMISMATCH, ""},
  };
  for (const Case& c : cases) {
    // The loop reports every row from the same lines, so the trace names the source value and
    // target type of the failing row.
    SCOPED_TRACE(show(c.from) + " -> VT " + std::to_string(c.to));
    // The target starts as I4:99, a value no failing row should produce, so the else branch can
    // detect a failed call that still wrote to it.
    Variant out(int32_t{99});
    HRESULT hr = VariantChangeType(&out, &c.from, c.flags, c.to);
    EXPECT_EQ(hr, c.hr);
    if (SUCCEEDED(c.hr)) EXPECT_EQ(show(out), c.result);
    else EXPECT_EQ(show(out), "I4:99") << "a failed conversion leaves the target alone";
  }
}

// changeType converts the variant itself: "41" becomes I4:41, while "x1" fails with a type
// mismatch and stays the same BSTR.
TEST(ComVariantChangeType, ConvertsInPlaceAndLeavesTheValueOnFailure) {
  Variant v = Variant::fromUtf8("41");
  EXPECT_EQ(v.changeType(VT_I4), S_OK);
  EXPECT_EQ(show(v), "I4:41");
  Variant bad = Variant::fromUtf8("x1");
  EXPECT_EQ(bad.changeType(VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(show(bad), "BSTR:x1");
}

TEST(ComVariant, CopiesOwnTheirStringsAndClearEmpties) {
  Variant a = Variant::fromUtf8("abc");
  Variant b = a;
  // Different pointers show the copy holds its own string rather than sharing a's.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(show(b), "BSTR:abc");
  Variant c = std::move(a);
  // The move hands the string to c and leaves a EMPTY.
  EXPECT_EQ(show(a), "EMPTY");
  EXPECT_EQ(show(c), "BSTR:abc");
  c.clear();
  EXPECT_EQ(c.vt, VT_EMPTY);
  // VariantInit first gives raw defined fields; then vt is set to the same bad type the table
  // uses, which VariantCopy must refuse.
  VARIANT raw;
  VariantInit(&raw);
  raw.vt = VARTYPE{64};
  EXPECT_EQ(VariantCopy(&c, &raw), DISP_E_BADVARTYPE);
}

}  // namespace
