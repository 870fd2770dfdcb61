// IObjectSafety: how a host asks whether a control is safe for untrusted scripts and data.
// Declaration only; the control implements it.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"

namespace platform::com {

inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_CALLER = 0x1;
inline constexpr uint32_t INTERFACESAFE_FOR_UNTRUSTED_DATA = 0x2;

class IObjectSafety : public IUnknown {
 public:
  static constexpr IID iid = IID_IObjectSafety;
  virtual HRESULT GetInterfaceSafetyOptions(const IID& riid, uint32_t* supported, uint32_t* enabled) = 0;
  virtual HRESULT SetInterfaceSafetyOptions(const IID& riid, uint32_t optionSetMask, uint32_t enabledOptions) = 0;

 protected:
  ~IObjectSafety() = default;
};

}  // namespace platform::com
