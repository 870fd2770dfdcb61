/*
 * Helpers for callers of IDispatch. invokeMethod takes arguments in declaration order and invokes
 * a method with them, and getDispId looks up one member name.
 */
#include "platform/com/dispatch.h"

#include <vector>

namespace platform::com {

HRESULT invokeMethod(IDispatch* target, DISPID id, const VARIANT* args, uint32_t count, VARIANT* result,
                     EXCEPINFO* excepInfo, uint32_t* argErr) {
  if (!target || (count && !args)) return E_POINTER;
  // Invoke may not change the arguments, but DISPPARAMS is not const: pass shallow copies.
  std::vector<VARIANT> reversed(args, args + count);
  // Puts the arguments in the reversed order that DISPPARAMS requires: args {a, b, c} become
  // rgvarg {c, b, a}. The copies are shallow, so they are not cleared afterwards.
  for (uint32_t i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  DISPPARAMS params;
  params.rgvarg = reversed.data();
  params.cArgs = count;
  // When the caller passes no argErr, a local one is supplied so Invoke always has somewhere to
  // write.
  uint32_t unusedArgErr = 0;
  return target->Invoke(id, IID_NULL, LOCALE_EN_US, DISPATCH_METHOD, &params, result, excepInfo,
                        argErr ? argErr : &unusedArgErr);
}

HRESULT getDispId(IDispatch* target, std::u16string_view name, DISPID* id) {
  if (!target || !id) return E_POINTER;
  // The copy supplies a null-terminated string, which a string_view does not guarantee.
  std::u16string copy(name);
  const char16_t* names[] = {copy.c_str()};
  return target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_EN_US, id);
}

}  // namespace platform::com
