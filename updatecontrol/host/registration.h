// What DllRegisterServer and DllUnregisterServer write for the module's two classes: the
// control (with its two component categories) and its property page.
#pragma once

#include <string>

#include "platform/com/hresult.h"

namespace kwoupgrade {

// Registers the control class, in this order, stopping at the first failure: category
// "safe for scripting" (locale 1033) created, the class marked as implementing it; the same
// for "safe for initializing"; then the class itself. The failing step's HRESULT.
platform::com::HRESULT RegisterControlClass(const std::string& modulePath);
// Removes the class's two category marks, then the class and its ProgID. The categories stay.
platform::com::HRESULT UnregisterControlClass();

platform::com::HRESULT RegisterPropertyPageClass(const std::string& modulePath);
platform::com::HRESULT UnregisterPropertyPageClass();

// The module's whole registration: the type library (SELFREG_E_TYPELIB on failure), then the
// control and the property page (SELFREG_E_CLASS on the first failure); S_OK otherwise.
platform::com::HRESULT RegisterKwoUpgradeModule(const std::string& modulePath);
platform::com::HRESULT UnregisterKwoUpgradeModule();

}  // namespace kwoupgrade
