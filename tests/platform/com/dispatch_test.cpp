// Dispatch through a description and a table: names, DISPIDs, argument order, counts and
// conversions, as a script engine calls.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/com/dispatcher.h"

namespace {
using namespace platform::com;

constexpr IID kCalcIid = makeGuid("{3C8E1F20-5A6B-4C7D-8E9F-A0B1C2D3E4F5}");
// Each parameter list names its parameters with their declared VARTYPEs; a parameter's position in
// its list is the number GetIDsOfNames reports for it.
constexpr ParamDesc kJoinParams[] = {{"bstrFirst", VT_BSTR}, {"bstrSecond", VT_BSTR}};
constexpr ParamDesc kScaleParams[] = {{"nValue", VT_I2}, {"lFactor", VT_I4}};
constexpr ParamDesc kFlagParams[] = {{"bOn", VT_BOOL}};
constexpr ParamDesc kAnyParams[] = {{"value", VT_VARIANT}};
// Each member gives its DISPID, name, parameters, return type and help string, which the
// type-information test reads back.
constexpr MemberDesc kMembers[] = {
    {1, "Join", kJoinParams, VT_BSTR, "Joins two texts"},
    {2, "Scale", kScaleParams, VT_I4, "Multiplies"},
    {3, "Flip", kFlagParams, VT_BOOL, "Negates"},
    {4, "Fail", {}, VT_VOID, "Throws"},
    {5, "TypeOf", kAnyParams, VT_I4, "The argument's VARTYPE"},
    {6, "Touch", {}, VT_VOID, "Counts calls"},
    {-552, "AboutBox", {}, VT_VOID, "About"},
};
// The type is marked hidden and dispatchable and carries kCalcIid, which QueryInterface also
// answers.
constexpr TypeDesc kCalc{TypeKind::Dispatch, "_DCalc", kCalcIid, "Dispatch interface for Calc",
                         TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE, kMembers};

class Calc final : public ComObject<Calc, DispatchImpl<Calc>> {
 public:
  // The first parameter arrives as a view and the second as a raw BSTR, showing that both forms
  // accept a VT_BSTR argument.
  std::u16string Join(std::u16string_view a, BSTR b) { return std::u16string(a) + u"|" + std::u16string(bstrView(b)); }
  int32_t Scale(int16_t value, int32_t factor) { return value * factor; }
  int32_t Flip(bool on) { return on ? 0 : 1; }  // an int returned as BOOL: any non-zero is TRUE
  // The exception's message becomes the EXCEPINFO description in
  // AThrowingMethodBecomesAnException.
  void Fail() { throw std::runtime_error("disk on fire"); }
  // Returning vt lets a test see what a VT_VARIANT parameter received.
  int32_t TypeOf(const VARIANT& v) { return v.vt; }
  void Touch() { ++touched; }
  void AboutBox() {}

  static const TypeDesc& dispatchType() { return kCalc; }
  // Binds each method to its DISPID; the static table is built once, and
  // TheTableMatchesTheDescription checks it against kCalc.
  static const DispatchTable<Calc>& dispatchTable() {
    using T = DispatchTable<Calc>;
    static const T t{T::method<&Calc::Join>(1),   T::method<&Calc::Scale>(2), T::method<&Calc::Flip>(3),
                     T::method<&Calc::Fail>(4),   T::method<&Calc::TypeOf>(5), T::method<&Calc::Touch>(6),
                     T::method<&Calc::AboutBox>(-552)};
    return t;
  }
  int touched = 0;
};

class ComDispatchTest : public ::testing::Test {
 protected:
  ComPtr<Calc> calc = ComPtr<Calc>::adopt(new Calc);
  IDispatch* disp() { return static_cast<IDispatch*>(calc.get()); }

  // Invoke with the arguments in declaration order (reversed into DISPPARAMS here).
  HRESULT call(DISPID id, std::vector<Variant> args, Variant* result = nullptr, uint32_t* argErr = nullptr) {
    // No EXCEPINFO is passed; result and argErr are forwarded as given.
    return invokeMethod(disp(), id, args.data(), static_cast<uint32_t>(args.size()), result, nullptr, argErr);
  }
};

TEST_F(ComDispatchTest, NamesResolveWithoutRegardToCase) {
  struct NameCase {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  } cases[] = {{u"Join", S_OK, 1},      {u"join", S_OK, 1}, {u"SCALE", S_OK, 2},
               {u"aboutbox", S_OK, -552}, {u"Joinx", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
               {u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const auto& c : cases) {
    // Preset so that each case proves the id is written, DISPID_UNKNOWN included.
    DISPID id = 12345;
    EXPECT_EQ(getDispId(disp(), c.name, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }
}

TEST_F(ComDispatchTest, ParameterNamesGiveTheirNumbers) {
  const char16_t* names[] = {u"scale", u"LFACTOR", u"nvalue", u"bogus"};
  DISPID ids[4];
  // The first name is the member and the rest are its parameters, matched without regard to case:
  // lFactor is position 1 and nValue is 0. One unknown name fails the whole call, yet the other
  // ids are still filled.
  EXPECT_EQ(disp()->GetIDsOfNames(IID_NULL, names, 4, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], 1);
  EXPECT_EQ(ids[2], 0);
  EXPECT_EQ(ids[3], DISPID_UNKNOWN);
}

TEST_F(ComDispatchTest, ArgumentsArriveInDeclarationOrder) {
  Variant result;
  ASSERT_EQ(call(1, {Variant(u"first"), Variant(u"second")}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(result.text(), u"first|second");

  // The same call made by hand: rgvarg holds the last argument first.
  Variant raw[] = {Variant(u"second"), Variant(u"first")};
  // The fields are rgvarg, the named-argument ids, the argument count and the named count.
  DISPPARAMS params{raw, nullptr, 2, 0};
  Variant again;
  uint32_t argErr = 0;
  ASSERT_EQ(disp()->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &params, &again, nullptr, &argErr), S_OK);
  EXPECT_EQ(again.text(), u"first|second");
}

TEST_F(ComDispatchTest, NamedArgumentsFillTheirParameters) {
  // Scale(lFactor:=3, nValue:=5) given as named arguments only, in the "wrong" order.
  Variant raw[] = {Variant(int32_t{3}), Variant(int32_t{5})};
  // named[i] is the parameter position of raw[i]: 3 goes to lFactor and 5 to nValue, so Scale
  // returns 15.
  DISPID named[] = {1, 0};
  DISPPARAMS params{raw, named, 2, 2};
  Variant result;
  ASSERT_EQ(disp()->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.lVal, 15);

  DISPID twice[] = {0, 0};
  params.rgdispidNamedArgs = twice;
  uint32_t argErr = 99;
  // Naming nValue twice fails, and argErr points at rgvarg index 1, the repeat.
  EXPECT_EQ(disp()->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 1u);
  DISPID unknown[] = {7, 0};
  params.rgdispidNamedArgs = unknown;
  // Position 7 does not exist, so the first named argument, index 0, is reported.
  EXPECT_EQ(disp()->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argErr), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(argErr, 0u);
}

TEST_F(ComDispatchTest, ArgumentsAreConvertedToTheDeclaredTypes) {
  Variant result;
  // The string is read as 7 despite its spaces, and true converts to the integer -1.
  ASSERT_EQ(call(2, {Variant::fromUtf8(" 7 "), Variant(true)}, &result), S_OK);  // "7" * -1
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, -7);
  // The integer and the double reach Join as text.
  ASSERT_EQ(call(1, {Variant(int32_t{12}), Variant(2.5)}, &result), S_OK);
  EXPECT_EQ(result.text(), u"12|2.5");
  // false reaches Flip as false, so Flip returns 1, which reads back as VARIANT_TRUE; below, 4
  // counts as true and yields VARIANT_FALSE.
  ASSERT_EQ(call(3, {Variant::fromUtf8("false")}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
  ASSERT_EQ(call(3, {Variant(int32_t{4})}, &result), S_OK);
  EXPECT_EQ(result.boolVal, VARIANT_FALSE);
  ASSERT_EQ(call(5, {Variant::null()}, &result), S_OK) << "VT_VARIANT takes any value unconverted";
  EXPECT_EQ(result.lVal, VT_NULL);
}

TEST_F(ComDispatchTest, FailedConversionsNameTheArgument) {
  struct BadCase {
    std::vector<Variant> args;
    HRESULT hr;
    uint32_t argErr;  // index in rgvarg (reverse order)
  };
  std::vector<BadCase> cases;
  // argErr counts in rgvarg order, so the first declared of two arguments is index 1.
  cases.push_back({{Variant::fromUtf8("abc"), Variant(int32_t{1})}, DISP_E_TYPEMISMATCH, 1});
  cases.push_back({{Variant(int32_t{1}), Variant::fromUtf8("x")}, DISP_E_TYPEMISMATCH, 0});
  // 70000 is past the VT_I2 maximum of 32767.
  cases.push_back({{Variant(int32_t{70000}), Variant(int32_t{1})}, DISP_E_OVERFLOW, 1});
  // A null value cannot become VT_I2.
  cases.push_back({{Variant::null(), Variant(int32_t{1})}, DISP_E_TYPEMISMATCH, 1});
  for (auto& c : cases) {
    uint32_t argErr = 99;
    Variant result(int32_t{5});
    EXPECT_EQ(call(2, c.args, &result, &argErr), c.hr);
    EXPECT_EQ(argErr, c.argErr);
  }
}

TEST_F(ComDispatchTest, WrongArgumentCountsAreRefused) {
  // Scale needs exactly two arguments and Touch needs none; calls with fewer or more are refused.
  EXPECT_EQ(call(2, {}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(2, {Variant(int32_t{1})}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(2, {Variant(int32_t{1}), Variant(int32_t{2}), Variant(int32_t{3})}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(6, {Variant(int32_t{1})}), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(calc->touched, 0) << "a refused call must not reach the method";
  EXPECT_EQ(call(6, {}), S_OK);
  EXPECT_EQ(calc->touched, 1);
}

TEST_F(ComDispatchTest, UnknownMembersPropertyPutsAndForeignIidsAreRefused) {
  EXPECT_EQ(call(77, {}), DISP_E_MEMBERNOTFOUND);
  DISPPARAMS none;
  // A method cannot be called as a property put.
  EXPECT_EQ(disp()->Invoke(6, IID_NULL, 0, DISPATCH_PROPERTYPUT, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Only IID_NULL is accepted as riid.
  EXPECT_EQ(disp()->Invoke(6, IID_IDispatch, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
  // DISPATCH_METHOD combined with DISPATCH_PROPERTYGET is accepted and runs the method; it is the
  // only call here that raises touched.
  EXPECT_EQ(disp()->Invoke(6, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none, nullptr, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(calc->touched, 1);
}

TEST_F(ComDispatchTest, AThrowingMethodBecomesAnException) {
  EXCEPINFO info;
  Variant result;
  EXPECT_EQ(invokeMethod(disp(), 4, nullptr, 0, &result, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(bstrToUtf8(info.bstrDescription), "disk on fire");
  // The method's exception gives E_FAIL as scode.
  EXPECT_EQ(info.scode, E_FAIL);
  clearExcepInfo(&info);
}

TEST_F(ComDispatchTest, VoidMembersReturnEmpty) {
  // Preset to an integer so the test proves that a void member resets the result to VT_EMPTY.
  Variant result(int32_t{3});
  EXPECT_EQ(call(6, {}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_EMPTY);
}

TEST_F(ComDispatchTest, TypeInformationDescribesTheMembers) {
  uint32_t count = 0;
  EXPECT_EQ(disp()->GetTypeInfoCount(&count), S_OK);
  // There is one type description, at index 0; index 1 gives DISP_E_BADINDEX.
  EXPECT_EQ(count, 1u);
  ComPtr<ITypeInfo> info;
  ASSERT_EQ(disp()->GetTypeInfo(0, 0, info.put()), S_OK);
  const TypeDesc* desc = info->GetTypeDesc();
  EXPECT_STREQ(desc->name, "_DCalc");
  EXPECT_EQ(desc->flags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDISPATCHABLE);
  ASSERT_EQ(desc->members.size(), 7u);
  // findMember matches names without regard to case.
  const MemberDesc* scale = findMember(*desc, u"scale");
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(scale->dispid, 2);
  EXPECT_STREQ(scale->params[1].name, "lFactor");
  EXPECT_EQ(scale->params[0].vt, VT_I2);
  EXPECT_STREQ(scale->helpString, "Multiplies");
  ComPtr<ITypeInfo> none;
  EXPECT_EQ(disp()->GetTypeInfo(1, 0, none.put()), DISP_E_BADINDEX);
  EXPECT_EQ(info->GetImplTypeInfo(0, none.put()), E_INVALIDARG) << "not a coclass";
}

TEST_F(ComDispatchTest, QueryInterfaceAnswersTheDispinterfaceAndKeepsIdentity) {
  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> viaIid;
  ComPtr<IDispatch> viaDispatch;
  ASSERT_EQ(calc->QueryInterface(IID_IUnknown, unknown.putVoid()), S_OK);
  ASSERT_EQ(calc->QueryInterface(kCalcIid, viaIid.putVoid()), S_OK);
  ASSERT_EQ(calc->QueryInterface(IID_IDispatch, viaDispatch.putVoid()), S_OK);
  // The dispinterface IID and IID_IDispatch give the same pointer, and IUnknown has the same
  // address, so the object keeps one identity.
  EXPECT_EQ(viaIid.get(), viaDispatch.get());
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(viaDispatch.get()));
  // p starts non-null so the test proves that a refused IID clears it.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(calc->QueryInterface(IID_IConnectionPoint, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
}

TEST_F(ComDispatchTest, TheTableMatchesTheDescription) {
  EXPECT_TRUE(Calc::dispatchTable().matches(kCalc));
  using T = DispatchTable<Calc>;
  const T missing{T::method<&Calc::Join>(1)};
  // A table that is missing members does not match.
  EXPECT_FALSE(missing.matches(kCalc));
  // Touch, which takes no parameters, is bound to DISPID 2, where the description declares two, so
  // the arity check fails.
  const T wrongArity{T::method<&Calc::Join>(1), T::method<&Calc::Touch>(2), T::method<&Calc::Flip>(3),
                     T::method<&Calc::Fail>(4),  T::method<&Calc::TypeOf>(5), T::method<&Calc::Touch>(6),
                     T::method<&Calc::AboutBox>(-552)};
  EXPECT_FALSE(wrongArity.matches(kCalc));
}

}  // namespace
