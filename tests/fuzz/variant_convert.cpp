// The VARIANT conversions (platform/com/variant) that carry every value a page passes: a failed
// conversion leaves the target as it was, a converted value has the asked type, converting in
// place gives the same, numbers and booleans survive the way through text, and text read as a
// number reads as GLib's strtod reads it.
#include <fuzzer/FuzzedDataProvider.h>
#include <glib.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/com/variant.h"
#include "platform/text/text.h"
#include "support/fuzz_check.h"

namespace {

using namespace platform::com;

constexpr VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R8, VT_BSTR, VT_DISPATCH, VT_BOOL, VT_UNKNOWN};

Variant makeSource(FuzzedDataProvider& input) {
  Variant v;
  switch (input.ConsumeIntegralInRange(0, 8)) {
    case 0:
      break;
    case 1:
      return Variant::null();
    case 2:
      return Variant(input.ConsumeIntegral<int16_t>());
    case 3:
      return Variant(input.ConsumeIntegral<int32_t>());
    case 4: {
      // Any bit pattern: NaN, infinities and subnormals included.
      const uint64_t bits = input.ConsumeIntegral<uint64_t>();
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return Variant(d);
    }
    case 5:
      return Variant(input.ConsumeBool());
    case 6:
      return Variant(static_cast<IDispatch*>(nullptr));
    case 7: {
      std::u16string text;
      for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(0, 40); n > 0; --n)
        text.push_back(input.ConsumeBool() ? static_cast<char16_t>(input.ConsumeIntegralInRange<int>(0x20, 0x7E))
                                           : input.ConsumeIntegral<char16_t>());
      return Variant(std::u16string_view(text));
    }
    default:
      v.vt = input.ConsumeIntegral<VARTYPE>();
      break;  // a type the conversions do not know
  }
  return v;
}

bool sameValue(const VARIANT& a, const VARIANT& b) {
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_I2:
      return a.iVal == b.iVal;
    case VT_I4:
      return a.lVal == b.lVal;
    case VT_BOOL:
      return a.boolVal == b.boolVal;
    case VT_R8:
      return std::memcmp(&a.dblVal, &b.dblVal, sizeof(double)) == 0;
    case VT_BSTR:
      return bstrView(a.bstrVal) == bstrView(b.bstrVal);
    case VT_DISPATCH:
      return a.pdispVal == b.pdispVal;
    case VT_UNKNOWN:
      return a.punkVal == b.punkVal;
    default:
      return true;
  }
}

// GLib's reading of a number text with the blanks around it taken off; false when it does not
// read the whole text.
bool glibNumber(std::u16string_view text, double& out) {
  std::string utf8 = platform::fromUtf16(text);
  const std::string blanks = " \t\r\n";
  utf8.erase(0, utf8.find_first_not_of(blanks));
  utf8.erase(utf8.find_last_not_of(blanks) + 1);
  if (utf8.empty()) return false;
  char* end = nullptr;
  out = g_ascii_strtod(utf8.c_str(), &end);
  return end == utf8.c_str() + utf8.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Variant source = makeSource(input);
  const uint16_t flags = input.ConsumeBool() ? VARIANT_ALPHABOOL : 0;
  const VARTYPE to =
      input.ConsumeIntegralInRange(0, 9) < 9 ? input.PickValueInArray(kTypes) : input.ConsumeIntegral<VARTYPE>();

  Variant target(int32_t{0x5A5A});
  const HRESULT hr = VariantChangeType(&target, &source, flags, to);
  if (FAILED(hr)) FUZZ_CHECK(target.vt == VT_I4 && target.lVal == 0x5A5A);
  if (SUCCEEDED(hr)) FUZZ_CHECK(target.vt == to);

  // The same in place (a type VariantCopy does not know cannot be copied to try it).
  Variant inPlace(source);
  if (inPlace.vt == source.vt) {
    FUZZ_CHECK(inPlace.changeType(to, flags) == hr);
    FUZZ_CHECK(sameValue(inPlace, SUCCEEDED(hr) ? static_cast<const VARIANT&>(target) : source));
  }

  // Text read as a number.
  if (source.vt == VT_BSTR && SUCCEEDED(hr) && (to == VT_R8 || to == VT_I4 || to == VT_I2)) {
    double expected = 0;
    FUZZ_CHECK(glibNumber(source.text(), expected));
    if (to == VT_R8) FUZZ_CHECK(target.dblVal == expected);
    std::fesetround(FE_TONEAREST);
    if (to == VT_I4) FUZZ_CHECK(target.lVal == std::nearbyint(expected));
    if (to == VT_I2) FUZZ_CHECK(target.iVal == std::nearbyint(expected));
  }

  // Numbers and booleans through text and back.
  if (source.vt == VT_I2 || source.vt == VT_I4 || source.vt == VT_BOOL || source.vt == VT_R8) {
    Variant text(source);
    FUZZ_CHECK(SUCCEEDED(text.changeType(VT_BSTR, flags)));
    Variant back(text);
    const HRESULT backHr = back.changeType(source.vt);
    if (source.vt == VT_R8) {
      // Fifteen digits round the largest doubles up past the range: those may overflow.
      if (std::isfinite(source.dblVal) && std::fabs(source.dblVal) < 1.7976931348623e308) {
        FUZZ_CHECK(SUCCEEDED(backHr));
        FUZZ_CHECK(std::fabs(back.dblVal - source.dblVal) <= 1e-14 * std::fabs(source.dblVal) ||
                   std::fabs(source.dblVal) < 1e-300);
      }
    } else {
      FUZZ_CHECK(SUCCEEDED(backHr) && sameValue(back, source));
    }
  }
  return 0;
}
