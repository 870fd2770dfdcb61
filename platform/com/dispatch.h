// IDispatch: late-bound calls by member number (DISPID) with VARIANT arguments, as script
// engines make them. Implement it with DispatchImpl (dispatcher.h) from a type description.
#pragma once

#include <cstdint>

#include "platform/com/bstr.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace platform::com {

class ITypeInfo;

using DISPID = int32_t;
using LCID = uint32_t;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_ABOUTBOX = -552;

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_EN_US = 0x0409;

// Invoke flags.
inline constexpr uint16_t DISPATCH_METHOD = 0x1;
inline constexpr uint16_t DISPATCH_PROPERTYGET = 0x2;
inline constexpr uint16_t DISPATCH_PROPERTYPUT = 0x4;
inline constexpr uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

// The arguments of one call, in REVERSE order: rgvarg[cArgs - 1] is the first argument.
// The first cNamedArgs entries are named arguments whose parameter numbers (0 = first
// parameter, as GetIDsOfNames gives them) are in rgdispidNamedArgs. The caller owns them.
struct DISPPARAMS {
  VARIANT* rgvarg = nullptr;
  DISPID* rgdispidNamedArgs = nullptr;
  uint32_t cArgs = 0;
  uint32_t cNamedArgs = 0;
};

// Filled by Invoke when it returns DISP_E_EXCEPTION; the caller frees the strings
// (clearExcepInfo).
struct EXCEPINFO {
  uint16_t wCode = 0;
  uint16_t wReserved = 0;
  BSTR bstrSource = nullptr;
  BSTR bstrDescription = nullptr;
  BSTR bstrHelpFile = nullptr;
  uint32_t dwHelpContext = 0;
  void* pvReserved = nullptr;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*) = nullptr;
  HRESULT scode = 0;
};

inline void clearExcepInfo(EXCEPINFO* e) {
  if (!e) return;
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  SysFreeString(e->bstrHelpFile);
  *e = EXCEPINFO{};
}

class IDispatch : public IUnknown {
 public:
  static constexpr IID iid = IID_IDispatch;

  // 1 when GetTypeInfo(0) gives the object's type information, else 0.
  virtual HRESULT GetTypeInfoCount(uint32_t* count) = 0;
  // The type information of the dispinterface (index 0); DISP_E_BADINDEX otherwise.
  virtual HRESULT GetTypeInfo(uint32_t index, LCID lcid, ITypeInfo** out) = 0;
  // names[0] is a member name, names[1..] names of its parameters; matched without regard to
  // case. ids[0] gets the member's DISPID, ids[i] the parameter's number. An unknown name gets
  // DISPID_UNKNOWN and the call returns DISP_E_UNKNOWNNAME (the known ones are still filled).
  // `riid` must be IID_NULL.
  virtual HRESULT GetIDsOfNames(const IID& riid, const char16_t* const* names, uint32_t count, LCID lcid,
                                DISPID* ids) = 0;
  // Calls member `id`. `result` (may be null) receives the return value. On a failed
  // argument conversion *argErr is the index in rgvarg of the culprit.
  virtual HRESULT Invoke(DISPID id, const IID& riid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* excepInfo, uint32_t* argErr) = 0;

 protected:
  ~IDispatch() = default;
};

// Convenience for hosts and event sources: calls `id` as a method with `args` in their
// natural (declaration) order; reverses them into DISPPARAMS.
HRESULT invokeMethod(IDispatch* target, DISPID id, const VARIANT* args, uint32_t count, VARIANT* result = nullptr,
                     EXCEPINFO* excepInfo = nullptr, uint32_t* argErr = nullptr);

// Looks up one member name (GetIDsOfNames with a single name).
HRESULT getDispId(IDispatch* target, std::u16string_view name, DISPID* id);

}  // namespace platform::com
