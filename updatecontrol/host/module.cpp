// The module's exports and its own ModuleState.
#include "platform/com/class_factory.h"
#include "platform/com/module.h"
#include "updatecontrol/host/kwo_upgrade_control.h"
#include "updatecontrol/host/module_state.h"
#include "updatecontrol/host/registration.h"
#include "updatecontrol/host/type_info.h"
#include "updatecontrol/transfer/update_log.h"
#include "updatecontrol/ui/property_page.h"

using namespace platform::com;

namespace kwoupgrade {

namespace {

ModuleState g_module;

HRESULT createPropertyPage(const IID& riid, void** out) {
  return createObject<KwoUpgradePropertyPage>(riid, out, &g_module);
}

}  // namespace

ModuleState& KwoModule() { return g_module; }

}  // namespace kwoupgrade

// The exports keep their C names outside the namespace.
using namespace kwoupgrade;

KWO_COM_EXPORT HRESULT DllRegisterServer() { return RegisterKwoUpgradeModule(g_module.path()); }

KWO_COM_EXPORT HRESULT DllUnregisterServer() { return UnregisterKwoUpgradeModule(); }

KWO_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ClassFactory::Create create = nullptr;
  if (clsid == kKwoUpgradeControlClsid) create = &CreateKwoUpgradeControl;
  else if (clsid == kKwoUpgradePropertyPageClsid) create = &createPropertyPage;
  else return CLASS_E_CLASSNOTAVAILABLE;
  return createObject<ClassFactory>(iid, out, create, &g_module);
}

// Objects, server locks, worker threads and pending window calls hold g_module; log threads
// are counted by the telemetry code.
KWO_COM_EXPORT HRESULT DllCanUnloadNow() {
  if (g_module.canUnloadNow() != S_OK || UpdateLog::liveLogThreads() != 0) return S_FALSE;
  return S_OK;
}
