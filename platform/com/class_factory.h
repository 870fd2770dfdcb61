// IClassFactory, and a ready factory for a module's classes.
#pragma once

#include <new>
#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

class IClassFactory : public IUnknown {
 public:
  static constexpr IID iid = IID_IClassFactory;
  // A new object queried for `riid`. `outer` must be null (CLASS_E_NOAGGREGATION).
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** out) = 0;
  // Keeps the module loaded (true) or lets it go (false), counted.
  virtual HRESULT LockServer(bool lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// Creates a T (ComObject-derived, its count starting at 1) with `args` and queries it for
// `riid`. E_OUTOFMEMORY when allocation fails.
template <class T, class... A>
HRESULT createObject(const IID& riid, void** out, A&&... args) {
  if (!out) return E_POINTER;
  *out = nullptr;
  T* object = new (std::nothrow) T(std::forward<A>(args)...);
  if (!object) return E_OUTOFMEMORY;
  HRESULT hr = object->QueryInterface(riid, out);
  object->Release();
  return hr;
}

// A class factory that makes objects with `create` (for example createObject<MyClass>) and
// counts server locks in `module`, which it also holds while it lives.
class ClassFactory final : public ComObject<ClassFactory, IClassFactory> {
 public:
  using Create = HRESULT (*)(const IID& riid, void** out);
  ClassFactory(Create create, ModuleState* module) : create_(create), lock_(module), module_(module) {}

  HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** out) override;
  HRESULT LockServer(bool lock) override;

 private:
  Create create_;
  ModuleLock lock_;
  ModuleState* module_;
};

}  // namespace platform::com
