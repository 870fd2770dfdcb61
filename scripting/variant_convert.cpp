/*
 * Converts values between the script and components: toVariant sorts a script value by its kind
 * and fills a Variant, and fromVariant picks a script value by the VARIANT's type tag. Component
 * objects travel both ways through the site's wrappers: dispatchOf unwraps them and wrapDispatch
 * makes them.
 */
#include "scripting/variant_convert.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/com/dispatch.h"
#include "scripting/script_object.h"
#include "scripting/script_site.h"

namespace scripting {
using namespace platform::com;

namespace {

bool wholeInt32(double d) {
  return std::isfinite(d) && d == std::trunc(d) && d >= std::numeric_limits<int32_t>::min() &&
         d <= std::numeric_limits<int32_t>::max();
}

JSCValue* stringValue(JSCContext* c, std::string_view utf8) {
  // From bytes, so a text holding NULs keeps its full length.
  GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
  JSCValue* v = jsc_value_new_string_from_bytes(c, bytes);
  g_bytes_unref(bytes);
  return v;
}

}  // namespace

// Cleared first, so a false return leaves out empty.
bool toVariant(JSCValue* value, Variant& out, std::string* why) {
  out.clear();
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = Variant::fromUtf8(text ? text : "");
    g_free(text);
    return true;
  }
  if (jsc_value_is_number(value)) {
    const double d = jsc_value_to_double(value);
    // For example, 42 goes as VT_I4 42, while 1e10 or 0.5 go as VT_R8.
    if (wholeInt32(d))
      out = Variant(static_cast<int32_t>(d));
    else
      out = Variant(d);
    return true;
  }
  if (jsc_value_is_boolean(value)) {
    out = Variant(static_cast<bool>(jsc_value_to_boolean(value)));
    return true;
  }
  // out was already cleared, so nothing more is stored here.
  if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) return true;  // VT_EMPTY
  // Reached only by values that are not primitives; a non-component object gives nullptr and falls
  // through to the refusal.
  if (IDispatch* object = dispatchOf(value)) {
    out = Variant(object);
    return true;
  }
  if (why) {
    if (jsc_value_is_function(value)) *why = "a function";
    else if (jsc_value_is_array(value)) *why = "an array";
    else if (jsc_value_is_object(value)) *why = "a script object";
    else *why = "a value of another kind";
  }
  return false;
}

JSCValue* fromVariant(ScriptSite& site, const VARIANT& v) {
  JSCContext* c = site.context();
  if (!c) return nullptr;
  switch (v.vt) {
    case VT_EMPTY:
    case VT_VOID:
      return jsc_value_new_undefined(c);
    case VT_NULL:
      return jsc_value_new_null(c);
    case VT_I2:
      return jsc_value_new_number(c, v.iVal);
    case VT_I4:
      return jsc_value_new_number(c, v.lVal);
    case VT_R8:
      return jsc_value_new_number(c, v.dblVal);
    case VT_BOOL:
      return jsc_value_new_boolean(c, v.boolVal != VARIANT_FALSE);
    case VT_BSTR:
      return stringValue(c, bstrToUtf8(v.bstrVal));
    case VT_DISPATCH:
      if (!v.pdispVal) return jsc_value_new_null(c);
      return wrapDispatch(site, v.pdispVal);
    case VT_UNKNOWN: {
      ComPtr<IDispatch> object;
      // An IUnknown becomes a script object only if it answers IDispatch; otherwise it becomes
      // null.
      if (v.punkVal && SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, object.putVoid())) && object)
        return wrapDispatch(site, object.get());
      return jsc_value_new_null(c);
    }
    default: {
      Variant text;
      // Other tags, such as VT_UI4 7, are asked for their BSTR text and give the string "7"; with
      // no text form, they give undefined.
      if (SUCCEEDED(VariantChangeType(&text, &v, 0, VT_BSTR))) return stringValue(c, bstrToUtf8(text.bstrVal));
      return jsc_value_new_undefined(c);
    }
  }
}

}  // namespace scripting
