#include "platform/com/variant.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/com/dispatch.h"
#include "platform/text/text.h"

namespace platform::com {
namespace {

// These are the only types a value may hold. VT_VARIANT and VT_VOID appear only in descriptions,
// so as a source or target they give DISP_E_BADVARTYPE.
bool knownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R8:
    case VT_BSTR: case VT_DISPATCH: case VT_BOOL: case VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

bool isSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Decimal number text as a script engine reads it: spaces around, a sign, digits with an
// optional fraction, an optional exponent. Needs at least one digit.
bool parseNumber(std::u16string_view text, double& out) {
  std::size_t b = 0, e = text.size();
  while (b < e && isSpace(text[b])) ++b;
  while (e > b && isSpace(text[e - 1])) --e;
  // Only characters that passed validation are copied here, so strtod sees a plain ASCII number
  // and never stops early on text it would otherwise skip. For example, "  -12.5e1 " becomes
  // "-12.5e1", which is -125.
  std::string ascii;
  std::size_t i = b;
  auto digits = [&]() {
    std::size_t n = 0;
    while (i < e && text[i] >= u'0' && text[i] <= u'9') ascii += static_cast<char>(text[i++]), ++n;
    return n;
  };
  if (i < e && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
  std::size_t mantissa = digits();
  if (i < e && text[i] == u'.') {
    ascii += '.';
    ++i;
    mantissa += digits();
  }
  // Digits before and after the point are counted together: ".5" and "5." pass, while "", "-" and
  // "." fail.
  if (mantissa == 0) return false;
  if (i < e && (text[i] == u'e' || text[i] == u'E')) {
    ascii += 'e';
    ++i;
    if (i < e && (text[i] == u'+' || text[i] == u'-')) ascii += static_cast<char>(text[i++]);
    // An exponent needs digits, so "1e" and "1e+" are rejected.
    if (digits() == 0) return false;
  }
  // Any leftover character rejects the whole text, as with "12abc" or "0x10".
  if (i != e) return false;
  out = std::strtod(ascii.c_str(), nullptr);  // "C" locale: the program never sets another
  return true;
}

// The value as a double, for number targets. VT_BSTR is parsed.
HRESULT toDouble(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_EMPTY: out = 0; return S_OK;
    case VT_I2: out = v.iVal; return S_OK;
    case VT_I4: out = v.lVal; return S_OK;
    case VT_R8: out = v.dblVal; return S_OK;
    // VARIANT_TRUE is -1, so true converts to -1.
    case VT_BOOL: out = v.boolVal ? -1 : 0; return S_OK;
    case VT_BSTR: {
      if (!parseNumber(bstrView(v.bstrVal), out)) return DISP_E_TYPEMISMATCH;
      // A text such as "1e999" parses to infinity under strtod and is reported as overflow rather
      // than as a number.
      if (!std::isfinite(out)) return DISP_E_OVERFLOW;
      return S_OK;
    }
    default: return DISP_E_TYPEMISMATCH;
  }
}

// Rounds half to even and checks the range of the integer target.
HRESULT toInteger(const VARIANT& v, double lo, double hi, int64_t& out) {
  // Integer sources skip the double path and only need a range check.
  if (v.vt == VT_I2 || v.vt == VT_I4) {
    const int64_t n = v.vt == VT_I2 ? v.iVal : v.lVal;
    if (n < lo || n > hi) return DISP_E_OVERFLOW;
    out = n;
    return S_OK;
  }
  double d = 0;
  HRESULT hr = toDouble(v, d);
  if (FAILED(hr)) return hr;
  // Only a VT_R8 source can be NaN here, because parsed text has already been checked for
  // finiteness.
  if (std::isnan(d)) return DISP_E_OVERFLOW;
  // nearbyint follows the current rounding mode. Forcing FE_TONEAREST gives half to even (2.5 to
  // 2, 3.5 to 4), and the caller's mode is restored afterwards.
  const int saved = std::fegetround();
  std::fesetround(FE_TONEAREST);
  d = std::nearbyint(d);
  std::fesetround(saved);
  // The range is checked after rounding. For VT_I2, 32767.4 becomes 32767 and is accepted, while
  // 32767.5 rounds to 32768 and overflows; infinities also fail here.
  if (d < lo || d > hi) return DISP_E_OVERFLOW;
  out = static_cast<int64_t>(d);
  return S_OK;
}

std::string formatDouble(double d) {
  // This also catches -0.0, so negative zero prints as "0".
  if (d == 0) return "0";
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  char buf[40];
  // %.15G keeps 15 significant digits, drops trailing zeros and uses an uppercase exponent: 0.1 +
  // 0.2 gives "0.3", and 1e20 gives "1E+20".
  std::snprintf(buf, sizeof buf, "%.15G", d);
  return buf;
}

HRESULT toText(const VARIANT& v, uint16_t flags, std::u16string& out) {
  switch (v.vt) {
    case VT_EMPTY: out.clear(); return S_OK;
    case VT_I2: out = platform::toUtf16(std::to_string(v.iVal)); return S_OK;
    case VT_I4: out = platform::toUtf16(std::to_string(v.lVal)); return S_OK;
    case VT_R8: out = platform::toUtf16(formatDouble(v.dblVal)); return S_OK;
    case VT_BOOL:
      if (flags & VARIANT_ALPHABOOL)
        out = v.boolVal ? u"True" : u"False";
      else
        out = v.boolVal ? u"-1" : u"0";
      return S_OK;
    case VT_BSTR: out = bstrView(v.bstrVal); return S_OK;
    default: return DISP_E_TYPEMISMATCH;
  }
}

bool equalsAsciiIgnoreCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = static_cast<char16_t>(x + 32);
    if (y >= u'A' && y <= u'Z') y = static_cast<char16_t>(y + 32);
    if (x != y) return false;
  }
  return true;
}

HRESULT toBool(const VARIANT& v, VARIANT_BOOL& out) {
  if (v.vt == VT_BSTR) {
    std::u16string_view t = bstrView(v.bstrVal);
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    // The words are tried on the trimmed text before any number parse. " 2 " then becomes
    // VARIANT_TRUE, while "yes" ends in DISP_E_TYPEMISMATCH.
    if (equalsAsciiIgnoreCase(t, u"true")) return out = VARIANT_TRUE, S_OK;
    if (equalsAsciiIgnoreCase(t, u"false")) return out = VARIANT_FALSE, S_OK;
  }
  double d = 0;
  HRESULT hr = toDouble(v, d);
  if (FAILED(hr)) return hr;
  // NaN compares unequal to 0, so it becomes VARIANT_TRUE.
  out = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// Builds the converted value in `out` (a fresh, empty variant).
HRESULT convert(const VARIANT& src, uint16_t flags, VARTYPE vt, VARIANT& out) {
  // A NULL source is handled before the switch, so its only successful target is VT_NULL.
  if (src.vt == VT_NULL) {
    if (vt != VT_NULL) return DISP_E_TYPEMISMATCH;
    out.vt = VT_NULL;
    return S_OK;
  }
  switch (vt) {
    case VT_EMPTY:
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      return S_OK;
    // Only an EMPTY source can reach VT_NULL here.
    case VT_NULL:  // a NULL source was handled above
      if (src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out.vt = VT_NULL;
      return S_OK;
    case VT_I2: {
      int64_t n = 0;
      HRESULT hr = toInteger(src, INT16_MIN, INT16_MAX, n);
      if (FAILED(hr)) return hr;
      out.vt = VT_I2, out.iVal = static_cast<int16_t>(n);
      return S_OK;
    }
    case VT_I4: {
      int64_t n = 0;
      HRESULT hr = toInteger(src, INT32_MIN, INT32_MAX, n);
      if (FAILED(hr)) return hr;
      out.vt = VT_I4, out.lVal = static_cast<int32_t>(n);
      return S_OK;
    }
    case VT_R8: {
      double d = 0;
      HRESULT hr = toDouble(src, d);
      if (FAILED(hr)) return hr;
      out.vt = VT_R8, out.dblVal = d;
      return S_OK;
    }
    case VT_BOOL: {
      VARIANT_BOOL b = 0;
      HRESULT hr = toBool(src, b);
      if (FAILED(hr)) return hr;
      out.vt = VT_BOOL, out.boolVal = b;
      return S_OK;
    }
    case VT_BSTR: {
      if (src.vt == VT_BSTR) {
        // A null BSTR stays null instead of becoming an empty allocation.
        out.bstrVal = src.bstrVal ? SysAllocStringLen(src.bstrVal, SysStringLen(src.bstrVal)) : nullptr;
        if (src.bstrVal && !out.bstrVal) return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
      }
      std::u16string text;
      HRESULT hr = toText(src, flags, text);
      if (FAILED(hr)) return hr;
      out.bstrVal = allocBstr(text);
      if (!out.bstrVal) return E_OUTOFMEMORY;
      out.vt = VT_BSTR;
      return S_OK;
    }
    case VT_DISPATCH:
      switch (src.vt) {
        case VT_EMPTY: out.vt = VT_DISPATCH, out.pdispVal = nullptr; return S_OK;
        case VT_DISPATCH:
          out.vt = VT_DISPATCH, out.pdispVal = src.pdispVal;
          if (out.pdispVal) out.pdispVal->AddRef();
          return S_OK;
        case VT_UNKNOWN: {
          if (!src.punkVal) return out.vt = VT_DISPATCH, out.pdispVal = nullptr, S_OK;
          void* p = nullptr;
          // QueryInterface already added the reference that the result owns.
          if (FAILED(src.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
          out.vt = VT_DISPATCH, out.pdispVal = static_cast<IDispatch*>(p);
          return S_OK;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
    case VT_UNKNOWN:
      switch (src.vt) {
        case VT_EMPTY: out.vt = VT_UNKNOWN, out.punkVal = nullptr; return S_OK;
        case VT_DISPATCH:
        case VT_UNKNOWN: {
          IUnknown* u = src.vt == VT_DISPATCH ? static_cast<IUnknown*>(src.pdispVal) : src.punkVal;
          out.vt = VT_UNKNOWN, out.punkVal = u;
          if (u) u->AddRef();
          return S_OK;
        }
        default: return DISP_E_TYPEMISMATCH;
      }
    default:
      return DISP_E_BADVARTYPE;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  // Clearing the 8-byte union through dblVal leaves no stale pointer behind.
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->dblVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_POINTER;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
    case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
    default: break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_POINTER;
  if (dest == src) return S_OK;
  if (!knownType(src->vt)) return DISP_E_BADVARTYPE;
  // The copy, with its new BSTR or added reference, is finished before dest is cleared, so an
  // allocation failure leaves dest untouched.
  VARIANT copy = *src;
  if (src->vt == VT_BSTR && src->bstrVal) {
    copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  } else if (src->vt == VT_DISPATCH && src->pdispVal) {
    src->pdispVal->AddRef();
  } else if (src->vt == VT_UNKNOWN && src->punkVal) {
    src->punkVal->AddRef();
  }
  VariantClear(dest);
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, uint16_t flags, VARTYPE vt) {
  if (!dest || !src) return E_POINTER;
  if (!knownType(src->vt) || !knownType(vt)) return DISP_E_BADVARTYPE;
  VARIANT out;
  VariantInit(&out);
  HRESULT hr = convert(*src, flags, vt, out);
  if (FAILED(hr)) {
    // This frees anything convert put into the local variant before it failed.
    VariantClear(&out);
    return hr;
  }
  VariantClear(dest);  // after the conversion: `src` may be `dest`
  *dest = out;
  return S_OK;
}

// Delegating to Variant() zeroes the other fields first.
Variant::Variant(IDispatch* object) : Variant() {
  vt = VT_DISPATCH;
  pdispVal = object;
  if (object) object->AddRef();
}

}  // namespace platform::com
