/*
 * Out-of-line steps of the table-driven Invoke. checkInvoke validates the call and finds the
 * member. prepareArguments maps rgvarg to parameters and converts them. finishResult converts and
 * hands back the return value. invokeFromTable calls them in that order around the table entry.
 */
#include "platform/com/dispatcher.h"

namespace platform::com {

namespace detail {
HRESULT reportException(EXCEPINFO* excepInfo, const char* what) {
  if (excepInfo) {
    // Clearing first frees any strings from an earlier fill before the new description is set.
    clearExcepInfo(excepInfo);
    excepInfo->scode = E_FAIL;
    excepInfo->bstrDescription = allocBstrUtf8(what ? what : "");
  }
  return DISP_E_EXCEPTION;
}
}  // namespace detail

HRESULT checkInvoke(const TypeDesc& type, DISPID id, const IID& riid, uint16_t flags, const MemberDesc** member) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  *member = findMember(type, id);
  if (!*member) return DISP_E_MEMBERNOTFOUND;
  // Only method calls and property gets are accepted, so a pure put or putref is rejected.
  if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
  return S_OK;
}

HRESULT prepareArguments(const MemberDesc& member, const DISPPARAMS* params, std::vector<Variant>& args,
                         uint32_t* argErr, std::vector<uint32_t>* sources) {
  static const DISPPARAMS kNone;
  if (!params) params = &kNone;
  const uint32_t total = params->cArgs, named = params->cNamedArgs;
  const std::size_t wanted = member.params.size();
  if (named > total || (total && !params->rgvarg) || (named && !params->rgdispidNamedArgs)) return E_INVALIDARG;
  if (total != wanted) return DISP_E_BADPARAMCOUNT;

  // Source index in rgvarg for each parameter.
  std::vector<int64_t> source(wanted, -1);
  const uint32_t positional = total - named;
  // Positional arguments sit at the end of rgvarg in reverse order. With 3 arguments, 1 of them
  // named, parameter 0 reads rgvarg[2] and parameter 1 reads rgvarg[1], while rgvarg[0] is the
  // named one.
  for (uint32_t p = 0; p < positional; ++p) source[p] = total - 1 - p;
  for (uint32_t i = 0; i < named; ++i) {
    const DISPID p = params->rgdispidNamedArgs[i];
    // A named argument fails when it names a parameter already filled, either by a positional
    // argument or by an earlier name. Because the total equals the parameter count, every
    // parameter ends up with exactly one source.
    if (p < 0 || static_cast<std::size_t>(p) >= wanted || source[p] >= 0) {
      if (argErr) *argErr = i;
      return DISP_E_PARAMNOTFOUND;
    }
    source[p] = i;
  }

  args.clear();
  args.resize(wanted);
  for (std::size_t p = 0; p < wanted; ++p) {
    const VARIANT& in = params->rgvarg[source[p]];
    const VARTYPE vt = member.params[p].vt;
    // A VT_VARIANT parameter gets an unconverted copy; every other parameter is converted to its
    // declared type.
    HRESULT hr = vt == VT_VARIANT ? VariantCopy(&args[p], &in) : VariantChangeType(&args[p], &in, 0, vt);
    if (FAILED(hr)) {
      if (argErr) *argErr = static_cast<uint32_t>(source[p]);
      return hr;
    }
  }
  if (sources) sources->assign(source.begin(), source.end());
  return S_OK;
}

HRESULT finishResult(const MemberDesc& member, Variant& value, VARIANT* out) {
  if (!out) return S_OK;
  // Anything already in out is released first.
  VariantClear(out);
  if (member.returnType == VT_VOID) return S_OK;
  // An empty value, as from a void method, is passed through unconverted even when the member
  // declares a return type.
  if (member.returnType != VT_VARIANT && value.vt != VT_EMPTY) {
    HRESULT hr = value.changeType(member.returnType);
    if (FAILED(hr)) return hr;
  }
  // Ownership of the value moves to out.
  value.detachTo(out);
  return S_OK;
}

}  // namespace platform::com
