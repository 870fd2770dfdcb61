// VARIANT: the tagged value that carries arguments and results through IDispatch::Invoke, with
// the conversions a script engine relies on (VariantChangeType's rules, US English).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/com/bstr.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace platform::com {

class IDispatch;

using VARTYPE = uint16_t;
using VARIANT_BOOL = int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,        // short
  VT_I4 = 3,        // long (int32_t here: `long` is 64-bit on this platform)
  VT_R8 = 5,        // double: script numbers that are not whole
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_BOOL = 11,     // VARIANT_BOOL: VARIANT_TRUE (-1) or VARIANT_FALSE (0)
  VT_VARIANT = 12,  // in type descriptions only: "any value, unconverted"
  VT_UNKNOWN = 13,
  VT_VOID = 24,     // in type descriptions only: a method that returns nothing
};

struct VARIANT {
  VARTYPE vt;
  uint16_t wReserved1, wReserved2, wReserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    double dblVal;
    VARIANT_BOOL boolVal;
    BSTR bstrVal;          // owned by the variant
    IDispatch* pdispVal;   // one reference owned by the variant
    IUnknown* punkVal;     // one reference owned by the variant
  };
};

// VariantChangeType flag: VT_BOOL becomes "True"/"False" instead of "-1"/"0".
inline constexpr uint16_t VARIANT_ALPHABOOL = 0x2;

void VariantInit(VARIANT* v);
// Frees what the variant owns and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* v);
// Deep copy into `dest` (cleared first): a new BSTR, an added reference.
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts `src` to `vt` into `dest` (which may be `src` itself). The rules:
//   EMPTY  -> 0, 0.0, VARIANT_FALSE, "" (and a null object for VT_DISPATCH/VT_UNKNOWN)
//   NULL   -> only to VT_NULL; anything else is DISP_E_TYPEMISMATCH
//   number <-> number: floating values round half to even; out of range is DISP_E_OVERFLOW
//   number -> BOOL: non-zero is VARIANT_TRUE;  BOOL -> number: -1 / 0
//   number -> string: decimal ("12", "-0.5", "1E+20": 15 significant digits)
//   BOOL   -> string: "-1" / "0", or "True" / "False" with VARIANT_ALPHABOOL
//   string -> number: optional spaces, sign, digits, '.', exponent ("  -12.5e1 "); anything
//          else, the empty string included, is DISP_E_TYPEMISMATCH
//   string -> BOOL: "True" / "False" in any case, or a number as above
//   object -> anything but an object: DISP_E_TYPEMISMATCH (no default-property call)
// A source or target type not listed in VARTYPE's values gives DISP_E_BADVARTYPE. On failure
// `dest` is left unchanged.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt);

// Owning value wrapper with the layout of VARIANT (an array of Variant is an array of
// VARIANT), for building arguments and receiving results.
class Variant : public VARIANT {
 public:
  Variant() { VariantInit(this); }
  Variant(const VARIANT& v) {
    VariantInit(this);
    VariantCopy(this, &v);
  }
  Variant(const Variant& v) : Variant(static_cast<const VARIANT&>(v)) {}
  Variant(Variant&& v) noexcept : VARIANT(v) { VariantInit(&v); }
  ~Variant() { VariantClear(this); }
  Variant& operator=(const Variant& v) {
    if (this != &v) VariantCopy(this, &v);
    return *this;
  }
  Variant& operator=(Variant&& v) noexcept {
    if (this != &v) {
      VariantClear(this);
      static_cast<VARIANT&>(*this) = v;
      VariantInit(&v);
    }
    return *this;
  }

  explicit Variant(int16_t value) : Variant() { vt = VT_I2, iVal = value; }
  explicit Variant(int32_t value) : Variant() { vt = VT_I4, lVal = value; }
  explicit Variant(double value) : Variant() { vt = VT_R8, dblVal = value; }
  explicit Variant(bool value) : Variant() { vt = VT_BOOL, boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; }
  explicit Variant(std::u16string_view text) : Variant() { vt = VT_BSTR, bstrVal = allocBstr(text); }
  explicit Variant(const char16_t* text) : Variant(std::u16string_view(text)) {}
  // Adds a reference to `object` (which may be null).
  explicit Variant(IDispatch* object);
  static Variant fromUtf8(std::string_view utf8) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = allocBstrUtf8(utf8);
    return v;
  }
  static Variant null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
  }
  // Takes over a BSTR the caller owns.
  static Variant adoptBstr(BSTR s) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = s;
    return v;
  }

  void clear() { VariantClear(this); }
  // Converts in place; on failure the value stays as it was.
  HRESULT changeType(VARTYPE to, uint16_t flags = 0) { return VariantChangeType(this, this, flags, to); }
  // Gives up ownership to a plain VARIANT (for an out parameter).
  void detachTo(VARIANT* out) {
    *out = *this;
    VariantInit(this);
  }

  // Text of a VT_BSTR ("" for other types; convert first when another type may come).
  std::u16string_view text() const { return vt == VT_BSTR ? bstrView(bstrVal) : std::u16string_view(); }
};

static_assert(sizeof(Variant) == sizeof(VARIANT), "Variant must keep VARIANT's layout");

}  // namespace platform::com
