// The base of every interface, reference-counted smart pointers and a helper that implements
// IUnknown for an object.
//
// ABI: interfaces are abstract classes whose virtual methods come in a fixed order
// (QueryInterface, AddRef, Release, then the interface's own). Pointers to them cross the
// boundary between a host program and a module it loaded with dlopen; both sides are built by
// the same compiler. An object is created and destroyed by the code of the module that made
// it (Release runs the module's own delete), so the two sides never share an allocator except
// for BSTRs (see bstr.h), which use plain malloc/free.
//
// Each interface names its identifier as a static member `iid`, so ComPtr::as<I>() and
// ComObject can query by type.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace platform::com {

class IUnknown {
 public:
  static constexpr IID iid = IID_IUnknown;

  // Gives the object's pointer for `riid` in *out (AddRef'd) or E_NOINTERFACE and nullptr.
  virtual HRESULT QueryInterface(const IID& riid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are destroyed by Release, never through an interface
};

// Owns one reference. Construction from a raw pointer adds a reference (like CComPtr);
// attach() takes over a reference the caller already owns (an out parameter's result).
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~ComPtr() { reset(); }

  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    reset();
    return *this;
  }

  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  void attach(T* p) {
    reset();
    p_ = p;
  }
  T* detach() { return std::exchange(p_, nullptr); }
  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  void swap(ComPtr& o) noexcept { std::swap(p_, o.p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For out parameters: releases what is held and gives the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  // Hands out an extra reference (for an out parameter of the caller's own).
  void copyTo(T** out) const {
    *out = p_;
    if (p_) p_->AddRef();
  }

  // QueryInterface by type.
  template <class U>
  HRESULT as(ComPtr<U>& out) const {
    if (!p_) {
      out.reset();
      return E_POINTER;
    }
    return p_->QueryInterface(U::iid, out.putVoid());
  }

 private:
  T* p_ = nullptr;
};

// Counts the objects and server locks of one module, for DllCanUnloadNow. The module defines
// one instance of its own in its own sources (never rely on a counter inside the platform
// library: host and module each carry a copy of it).
class ModuleState {
 public:
  void lock() { count_.fetch_add(1, std::memory_order_relaxed); }
  void unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
  long lockCount() const { return count_.load(std::memory_order_acquire); }
  // S_OK when nothing holds the module, else S_FALSE (the DllCanUnloadNow answer).
  HRESULT canUnloadNow() const { return lockCount() == 0 ? S_OK : S_FALSE; }
  // The file of the module that holds this object (dladdr on its own address), the value for
  // InprocServer32. "" when unknown.
  std::string path() const;

 private:
  std::atomic<long> count_{0};
};

// Holds a module lock for the lifetime of the object it is a member of.
class ModuleLock {
 public:
  explicit ModuleLock(ModuleState* module) : module_(module) {
    if (module_) module_->lock();
  }
  ~ModuleLock() {
    if (module_) module_->unlock();
  }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;

 private:
  ModuleState* module_;
};

// Implements IUnknown for `Derived`, which implements the interfaces `Interfaces...`:
//
//   class Thing : public ComObject<Thing, IDispatch, IConnectionPointContainer> { ... };
//   ComPtr<IDispatch> p = ComPtr<IDispatch>::adopt(new Thing(...));  // count starts at 1
//
// QueryInterface answers IID_IUnknown (through the first interface) and each interface's
// `iid`. A base in `Interfaces...` that implements an interface may also answer more ids by
// defining `bool answersIid(const IID&) const` (a dispinterface's own id, for example), and
// Derived may define `void* queryInterfaceExtra(const IID&)` for anything else (without
// AddRef: ComObject adds the reference). The object deletes itself when the count reaches 0.
template <class Derived, class... Interfaces>
class ComObject : public Interfaces... {
  static_assert(sizeof...(Interfaces) > 0, "name at least one interface");

 public:
  HRESULT QueryInterface(const IID& riid, void** out) override {
    if (!out) return E_POINTER;
    *out = find(riid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

  // The object's IUnknown identity.
  IUnknown* identity() { return static_cast<First*>(this); }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;

  void* find(const IID& riid) {
    if (riid == IID_IUnknown) return identity();
    void* hit = nullptr;
    ((hit || (hit = match<Interfaces>(riid))), ...);
    if (hit) return hit;
    if constexpr (requires(Derived& d) { d.queryInterfaceExtra(riid); })
      return static_cast<Derived*>(this)->queryInterfaceExtra(riid);
    return nullptr;
  }

  template <class I>
  void* match(const IID& riid) {
    I* self = static_cast<I*>(this);
    if (riid == I::iid) return self;
    if constexpr (requires(const I& i) { i.answersIid(riid); })
      if (self->answersIid(riid)) return self;
    return nullptr;
  }

  std::atomic<uint32_t> refs_{1};
};

}  // namespace platform::com
