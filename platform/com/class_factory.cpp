#include "platform/com/class_factory.h"

namespace platform::com {

// Makes objects with the stored create function, refusing aggregation. Passes server locks on to
// the module state when one was given.
HRESULT ClassFactory::CreateInstance(IUnknown* outer, const IID& riid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return create_(riid, out);
}

HRESULT ClassFactory::LockServer(bool lock) {
  if (!module_) return S_OK;
  if (lock)
    module_->lock();
  else
    module_->unlock();
  return S_OK;
}

}  // namespace platform::com
