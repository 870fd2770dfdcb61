// Table-driven IDispatch: a dispinterface description (type_info.h) plus a table that binds
// each DISPID to a C++ member function. Invoke finds the member, checks the argument count
// (DISP_E_BADPARAMCOUNT), converts every argument to the parameter's VARTYPE with
// VariantChangeType (its error, usually DISP_E_TYPEMISMATCH, with *argErr set), calls the
// function, and converts its return value to the member's return type.
//
//   class Calc : public ComObject<Calc, DispatchImpl<Calc>> {
//    public:
//     int32_t Add(int32_t a, int32_t b) { return a + b; }
//     std::u16string Greet(BSTR name);
//     static const TypeDesc& dispatchType() { return kCalcDispatch; }
//     static const DispatchTable<Calc>& dispatchTable() {
//       using T = DispatchTable<Calc>;
//       static const T t{T::method<&Calc::Add>(1), T::method<&Calc::Greet>(2)};
//       return t;
//     }
//   };
//
// C++ parameter types and what they receive (the argument is first converted to the
// parameter's declared VARTYPE, then read as the C++ type):
//   bool, int16_t, int32_t, double        the number
//   BSTR, const char16_t*, u16string_view  the text, borrowed for the call (BSTR may be null)
//   std::u16string, std::string (UTF-8)   a copy of the text
//   IDispatch*                            the object, borrowed (may be null)
//   const VARIANT&                        the converted variant itself
// Return types: void, bool, int16_t, int32_t, double, std::u16string, std::string, BSTR (a new
// BSTR handed over to the caller), Variant. A member declared VT_VOID discards the value.
//
// A method must not throw; if it does, Invoke returns DISP_E_EXCEPTION with the message in
// EXCEPINFO. Methods are called for DISPATCH_METHOD and DISPATCH_PROPERTYGET; a property put
// gives DISP_E_MEMBERNOTFOUND (the descriptions have no properties).
#pragma once

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/com/dispatch.h"
#include "platform/com/type_info.h"
#include "platform/com/variant.h"
#include "platform/text/text.h"

namespace platform::com {

namespace detail {

template <class T>
struct ArgReader;  // reads a converted VARIANT as a C++ parameter type

template <class N, VARTYPE VT>
struct NumberReader {
  N value{};
  HRESULT read(const VARIANT& v) {
    Variant tmp;
    HRESULT hr = VariantChangeType(&tmp, &v, 0, VT);
    if (FAILED(hr)) return hr;
    if constexpr (VT == VT_BOOL) value = tmp.boolVal != 0;
    else if constexpr (VT == VT_I2) value = tmp.iVal;
    else if constexpr (VT == VT_I4) value = tmp.lVal;
    else value = tmp.dblVal;
    return S_OK;
  }
  N get() { return value; }
};
template <> struct ArgReader<bool> : NumberReader<bool, VT_BOOL> {};
template <> struct ArgReader<int16_t> : NumberReader<int16_t, VT_I2> {};
template <> struct ArgReader<int32_t> : NumberReader<int32_t, VT_I4> {};
template <> struct ArgReader<double> : NumberReader<double, VT_R8> {};

struct TextHolder {
  Variant text;
  HRESULT read(const VARIANT& v) { return VariantChangeType(&text, &v, 0, VT_BSTR); }
};
template <> struct ArgReader<BSTR> : TextHolder {
  BSTR get() { return text.bstrVal; }
};
template <> struct ArgReader<const char16_t*> : TextHolder {
  const char16_t* get() { return text.bstrVal ? text.bstrVal : u""; }
};
template <> struct ArgReader<std::u16string_view> : TextHolder {
  std::u16string_view get() { return bstrView(text.bstrVal); }
};
template <> struct ArgReader<std::u16string> : TextHolder {
  std::u16string get() { return std::u16string(bstrView(text.bstrVal)); }
};
template <> struct ArgReader<std::string> : TextHolder {
  std::string get() { return bstrToUtf8(text.bstrVal); }
};
template <> struct ArgReader<IDispatch*> {
  Variant object;
  HRESULT read(const VARIANT& v) { return VariantChangeType(&object, &v, 0, VT_DISPATCH); }
  IDispatch* get() { return object.pdispVal; }
};
template <> struct ArgReader<VARIANT> {
  const VARIANT* value = nullptr;
  HRESULT read(const VARIANT& v) { return value = &v, S_OK; }
  const VARIANT& get() { return *value; }
};

template <class R>
void storeReturn(R&& r, Variant& out) {
  using D = std::decay_t<R>;
  if constexpr (std::is_same_v<D, bool> || std::is_same_v<D, int16_t> || std::is_same_v<D, int32_t> ||
                std::is_same_v<D, double>)
    out = Variant(static_cast<D>(r));
  else if constexpr (std::is_same_v<D, std::u16string>)
    out = Variant(std::u16string_view(r));
  else if constexpr (std::is_same_v<D, std::string>)
    out = Variant::fromUtf8(r);
  else if constexpr (std::is_same_v<D, BSTR>)
    out = Variant::adoptBstr(r);
  else if constexpr (std::is_same_v<D, Variant>)
    out = std::move(r);
  else
    static_assert(sizeof(D) == 0, "unsupported return type of a dispatched method");
}

template <class M>
struct MethodTraits;
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...)> {
  using Class = C;
  using Return = R;
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr std::size_t arity = sizeof...(A);
};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) noexcept> : MethodTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const> : MethodTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct MethodTraits<R (C::*)(A...) const noexcept> : MethodTraits<R (C::*)(A...)> {};

// Fills EXCEPINFO for an exception that escaped a method.
HRESULT reportException(EXCEPINFO* excepInfo, const char* what);

}  // namespace detail

template <class T>
class DispatchTable {
 public:
  // args: the converted arguments in declaration order; result: the method's value.
  using Call = HRESULT (*)(T& self, VARIANT* args, Variant& result, uint32_t* argErr);
  struct Entry {
    DISPID dispid;
    Call call;
    uint32_t arity;
  };

  DispatchTable(std::initializer_list<Entry> entries) : entries_(entries) {}

  // Binds `id` to member function `Method` of T (or of a base of T).
  template <auto Method>
  static Entry method(DISPID id) {
    using Traits = detail::MethodTraits<decltype(Method)>;
    static_assert(std::is_base_of_v<typename Traits::Class, T>, "the method must belong to the dispatched class");
    return Entry{id, &thunk<Method>, static_cast<uint32_t>(Traits::arity)};
  }

  const Entry* find(DISPID id) const {
    for (const auto& e : entries_)
      if (e.dispid == id) return &e;
    return nullptr;
  }

  // True when every member of `type` has an entry with its parameter count and every entry a
  // member: a check for the module's own tests.
  bool matches(const TypeDesc& type) const {
    if (type.members.size() != entries_.size()) return false;
    for (const auto& m : type.members) {
      const Entry* e = find(m.dispid);
      if (!e || e->arity != m.params.size()) return false;
    }
    return true;
  }

 private:
  template <auto Method>
  static HRESULT thunk(T& self, VARIANT* args, Variant& result, uint32_t* argErr) {
    using Traits = detail::MethodTraits<decltype(Method)>;
    return call<Method>(self, args, result, argErr, std::make_index_sequence<Traits::arity>());
  }

  template <auto Method, std::size_t... I>
  static HRESULT call(T& self, VARIANT* args, Variant& result, uint32_t* argErr, std::index_sequence<I...>) {
    using Traits = detail::MethodTraits<decltype(Method)>;
    std::tuple<detail::ArgReader<std::tuple_element_t<I, typename Traits::Args>>...> readers;
    HRESULT hr = S_OK;
    // argErr here is the parameter number; Invoke turns it into an rgvarg index.
    [[maybe_unused]] auto readOne = [&](auto& reader, uint32_t index) {
      if (FAILED(hr)) return;
      hr = reader.read(args[index]);
      if (FAILED(hr)) *argErr = index;
    };
    (readOne(std::get<I>(readers), static_cast<uint32_t>(I)), ...);
    if (FAILED(hr)) return hr;
    if constexpr (std::is_void_v<typename Traits::Return>)
      (self.*Method)(std::get<I>(readers).get()...);
    else
      detail::storeReturn((self.*Method)(std::get<I>(readers).get()...), result);
    return S_OK;
  }

  std::vector<Entry> entries_;
};

// Orders and converts the arguments of `member` from `params` into `args` (declaration
// order). DISP_E_BADPARAMCOUNT for a wrong count, DISP_E_PARAMNOTFOUND for a named argument
// that names no parameter (or one given twice), the conversion's error otherwise; *argErr is
// then the culprit's index in rgvarg. `sources` (may be null) receives each parameter's
// index in rgvarg.
HRESULT prepareArguments(const MemberDesc& member, const DISPPARAMS* params, std::vector<Variant>& args,
                         uint32_t* argErr, std::vector<uint32_t>* sources = nullptr);
// Converts the method's value to the member's return type into `out` (may be null).
HRESULT finishResult(const MemberDesc& member, Variant& value, VARIANT* out);
// The checks Invoke makes before calling: DISP_E_UNKNOWNINTERFACE for a riid other than IID_NULL,
// DISP_E_MEMBERNOTFOUND for an unknown member or a property put.
HRESULT checkInvoke(const TypeDesc& type, DISPID id, const IID& riid, uint16_t flags, const MemberDesc** member);

// The generic Invoke over a description and a table.
template <class T>
HRESULT invokeFromTable(T& self, const TypeDesc& type, const DispatchTable<T>& table, DISPID id, const IID& riid,
                        uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excepInfo,
                        uint32_t* argErr) {
  const MemberDesc* member = nullptr;
  HRESULT hr = checkInvoke(type, id, riid, flags, &member);
  if (FAILED(hr)) return hr;
  const auto* entry = table.find(id);
  if (!entry) return DISP_E_MEMBERNOTFOUND;
  std::vector<Variant> args;
  std::vector<uint32_t> sources;
  hr = prepareArguments(*member, params, args, argErr, &sources);
  if (FAILED(hr)) return hr;
  if (entry->arity != args.size()) return E_UNEXPECTED;  // table and description disagree
  Variant value;
  uint32_t param = 0;
  try {
    hr = entry->call(self, args.data(), value, &param);
  } catch (const std::exception& e) {
    return detail::reportException(excepInfo, e.what());
  } catch (...) {
    return detail::reportException(excepInfo, "unknown exception");
  }
  if (FAILED(hr)) {
    if (argErr && param < sources.size()) *argErr = sources[param];
    return hr;
  }
  return finishResult(*member, value, result);
}

namespace detail {
template <class D>
const TypeLibrary* typeLibraryOf() {
  if constexpr (requires { D::typeLibrary(); }) return D::typeLibrary();
  else return nullptr;
}
template <class D>
ModuleState* moduleStateOf() {
  if constexpr (requires { D::moduleState(); }) return D::moduleState();
  else return nullptr;
}
}  // namespace detail

// Implements IDispatch for `Derived`; put it among ComObject's interfaces. Derived provides
//   static const TypeDesc& dispatchType();                 the dispinterface description
//   static const DispatchTable<Derived>& dispatchTable();  its bindings
// and may provide
//   static const TypeLibrary* typeLibrary();  handed out with the type information
//   static ModuleState* moduleState();        kept locked by the ITypeInfo objects handed out
// QueryInterface also answers the dispinterface's own IID with this IDispatch.
template <class Derived>
class DispatchImpl : public IDispatch {
 public:
  HRESULT GetTypeInfoCount(uint32_t* count) override {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(uint32_t index, LCID, ITypeInfo** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return createTypeInfo(&Derived::dispatchType(), detail::typeLibraryOf<Derived>(), detail::moduleStateOf<Derived>(),
                          out);
  }
  HRESULT GetIDsOfNames(const IID& riid, const char16_t* const* names, uint32_t count, LCID, DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return getIDsOfNames(Derived::dispatchType(), names, count, ids);
  }
  HRESULT Invoke(DISPID id, const IID& riid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excepInfo, uint32_t* argErr) override {
    return invokeFromTable(static_cast<Derived&>(*this), Derived::dispatchType(), Derived::dispatchTable(), id, riid,
                           flags, params, result, excepInfo, argErr);
  }

  bool answersIid(const IID& riid) const { return riid == Derived::dispatchType().guid; }

 protected:
  ~DispatchImpl() = default;
};

// Implements IProvideClassInfo2 (and answers IID_IProvideClassInfo) for `Derived`, which
// provides `static const TypeDesc& classType();` (its coclass description) and, optionally,
// typeLibrary() and moduleState() as for DispatchImpl.
template <class Derived>
class ProvideClassInfoImpl : public IProvideClassInfo2 {
 public:
  HRESULT GetClassInfo(ITypeInfo** out) override {
    return createTypeInfo(&Derived::classType(), detail::typeLibraryOf<Derived>(), detail::moduleStateOf<Derived>(),
                          out);
  }
  HRESULT GetGUID(uint32_t kind, GUID* out) override { return defaultSourceGuid(Derived::classType(), kind, out); }
  bool answersIid(const IID& riid) const { return riid == IID_IProvideClassInfo; }

 protected:
  ~ProvideClassInfoImpl() = default;
};

}  // namespace platform::com
